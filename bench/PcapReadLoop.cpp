// pcap-read-loop FILE: reads every packet of a capture file through libpcap
// and does nothing else, the yardstick that vexmora-scan is measured against.

#include <cstdio>
#include <pcap/pcap.h>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: pcap-read-loop FILE\n");
        return 2;
    }
    char errorBuffer[PCAP_ERRBUF_SIZE] = "";
    pcap_t* capture = pcap_open_offline(argv[1], errorBuffer);
    if (!capture) {
        std::fprintf(stderr, "pcap-read-loop: %s\n", errorBuffer);
        return 1;
    }
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    unsigned long packets = 0;
    int status = 0;
    while ((status = pcap_next_ex(capture, &header, &data)) >= 0)
        packets += static_cast<unsigned long>(status);
    if (status != PCAP_ERROR_BREAK)
        std::fprintf(stderr, "pcap-read-loop: %s\n", pcap_geterr(capture));
    std::printf("%lu packets\n", packets);
    pcap_close(capture);
    return status == PCAP_ERROR_BREAK ? 0 : 1;
}
