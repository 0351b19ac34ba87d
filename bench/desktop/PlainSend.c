/* The baseline of a send, as a plain C program would make it: SOURCE's bytes written to a new
 * file beside TARGET, its data synced, renamed over TARGET and the folder synced. */
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 3)
        return 2;
    char fresh[4096], folder[4096], buffer[16384];
    snprintf(fresh, sizeof fresh, "%s.new", argv[2]);
    snprintf(folder, sizeof folder, "%s", argv[2]);
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    const int out = open(fresh, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0)
        return 1;
    for (ssize_t got; (got = read(in, buffer, sizeof buffer)) > 0;)
        if (write(out, buffer, (size_t)got) != got)
            return 1;
    if (fdatasync(out) != 0 || close(out) != 0 || rename(fresh, argv[2]) != 0)
        return 1;
    const int dir = open(dirname(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return dir >= 0 && fsync(dir) == 0 ? 0 : 1;
}
