#pragma once

#include <array>
#include <chrono>
#include <cstdint>

class SocketLayer;
class TForm1;

// The capture's state beside TForm1::Capturing. The handlers that use it
// (Button1Click, Timer1Timer, Button2Click, CheckSockError) are TForm1's
// members and live in CaptureControl.cpp.

// The handle of the capture socket, read afresh before every receive. -1
// holds no socket: before the first start, and after a failed creation. A
// failure report closes the socket but leaves its handle here.
extern int CaptureSocket;

// The packet last received, from its IPv4 header on. A receive writes at most
// 65535 bytes, so the last byte stays zero.
extern std::array<std::uint8_t, 65536> RecvBuffer;

// The socket layer the window captures through: the Linux packet-socket
// layer unless UseSocketLayer installed another.
SocketLayer& CaptureLayer();

// Makes the window capture through `layer` (tests install a scripted one);
// nullptr returns to the Linux layer. `layer` must outlive its use.
void UseSocketLayer(SocketLayer* layer);

// While packets follow each other without a wait, the capture loop handles
// the window's events once per slice rather than once per packet; a slice of
// zero handles them on every pass. Tests that follow the loop pass by pass
// set zero.
inline constexpr std::chrono::nanoseconds DefaultEventSlice = std::chrono::milliseconds(1);
void SetEventSlice(std::chrono::nanoseconds slice);

// Ends the capture at once for every running loop: clears Capturing, stops
// Timer1 and wakes any receive waiting for a packet, which then hands nothing
// on. For an accepted close of the window and for a failure report.
void EndCapture(TForm1& form);
