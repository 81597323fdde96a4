#pragma once

#include "PrivateNetwork.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>

class HangingUpListener;

// Two private network namespaces joined by a wire, with servers that hand out
// film addresses on one side. The watched side holds 192.0.2.1 on its only
// interface besides loopback, so a capture started there watches that
// interface; the servers live at 192.0.2.2 on the other side: an HTTP server
// whose playlist names PlaylistFilm, and an RTSP server that hangs up on each
// client once it has read the request (which is all ffprobe needs to send the
// address it asks for). Constructing it leaves the calling thread in the
// watched namespace, so the programs it starts from then on run there;
// destroying it takes the thread back. Needs root; throws when a step fails.
class FilmNetwork {
public:
    FilmNetwork();
    FilmNetwork(const FilmNetwork&) = delete;
    FilmNetwork& operator=(const FilmNetwork&) = delete;
    ~FilmNetwork();

    static constexpr Ipv4Address WatchedAddress{{192, 0, 2, 1}};
    static constexpr Ipv4Address ServerAddress{{192, 0, 2, 2}};
    inline static const std::string PlaylistFilm = "mms://192.0.2.2/film.wmv";
    inline static const std::string RtspFilm = "rtsp://192.0.2.2:8554/film.rm";

    // curl's arguments to fetch the playlist into `outputPath`.
    static QStringList FetchPlaylist(const QString& outputPath);
    // ffprobe's arguments to open RtspFilm.
    static QStringList OpenRtspFilm();

private:
    QTemporaryDir files;
    std::unique_ptr<NetworkNamespace> space;
    std::unique_ptr<TunInterface> tun;
    std::unique_ptr<NetworkNamespace> peerSpace;
    std::unique_ptr<TunInterface> peer;
    std::unique_ptr<HangingUpListener> rtsp;
    QProcess http;
    std::unique_ptr<TunWire> wire;
};
