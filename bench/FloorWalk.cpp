// corvel-bench-floor DIR: the floor under corvel-dump's walk of a folder, as a whole process:
// each file of the folder, in the folder's order, opened relative to the folder, its first
// 64 KiB read, closed. Prints the files it read.
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: corvel-bench-floor DIR\n", stderr);
        return 2;
    }
    DIR* dir = opendir(argv[1]);
    if (dir == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    static char buffer[64 * 1024];
    unsigned long files = 0;
    while (const dirent* e = readdir(dir)) {
        if (e->d_type != DT_REG) continue;
        int fd = openat(dirfd(dir), e->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (read(fd, buffer, sizeof buffer) >= 0) ++files;
        close(fd);
    }
    closedir(dir);
    std::printf("%lu\n", files);
    return 0;
}
