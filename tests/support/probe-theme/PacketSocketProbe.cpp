// A platform-theme plugin standing for code that anyone can make a Qt program
// load (QT_PLUGIN_PATH with QT_QPA_PLATFORMTHEME=vexmora-packet-socket-probe).
// As Qt loads it, it tries to open a packet socket with whatever the program
// holds and writes the outcome to standard error:
//   probe<TAB>packet-socket<TAB>0       the socket opened
//   probe<TAB>packet-socket<TAB>ERRNO   it was refused (1: EPERM)
// It makes no theme, so Qt goes on with its usual one.
#include <qpa/qplatformthemeplugin.h>

#include <cerrno>
#include <cstdio>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <sys/socket.h>
#include <unistd.h>

class PacketSocketProbe final : public QPlatformThemePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QPlatformThemeFactoryInterface_iid FILE "PacketSocketProbe.json")

public:
    PacketSocketProbe()
    {
        const int packetSocket = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        const int outcome = packetSocket < 0 ? errno : 0;
        if (packetSocket >= 0)
            close(packetSocket);
        std::fprintf(stderr, "probe\tpacket-socket\t%d\n", outcome);
        std::fflush(stderr);
    }

    QPlatformTheme* create(const QString&, const QStringList&) override { return nullptr; }
};

#include "PacketSocketProbe.moc"
