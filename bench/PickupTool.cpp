// The publisher tool of the pickup benchmark: appends the row's number and the moment it
// started to "starts" beside itself, and ends. Compiled, and with the C library alone, so that
// what the benchmark measures is the service's pickup, not the tool's own start.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The service passes the user, the company, the operation and the row's number.
    if (argc != 5) return 2;
    char file[4096];
    const char* slash = std::strrchr(argv[0], '/');
    const int folder = slash ? static_cast<int>(slash - argv[0] + 1) : 0;
    if (std::snprintf(file, sizeof file, "%.*sstarts", folder, argv[0]) >= static_cast<int>(sizeof file)) return 2;
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%s %lld.%06ld\n", argv[4], static_cast<long long>(now.tv_sec),
                                     now.tv_nsec / 1000);
    const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    // One write: the benchmark reads the file while runs follow each other.
    const bool written = write(fd, line, length) == length;
    return close(fd) == 0 && written ? 0 : 1;
}
