/* Counting stand-in for a command (lpstat, cancel, ps, chmod): appends one line
 * "<name> <pid> <parent pid> <grandparent pid>" to the file named by EXECLOG_FILE,
 * then runs the real program of the same name from EXECLOG_PATH (a PATH-like list)
 * with the same arguments. Installed as symlinks named after the commands in a
 * directory that is put first on PATH. With EXECLOG_DROP_PRELOAD=1 the real program
 * runs without the umockdev preload library of an emulated-USB parent. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long parent_of(long pid)
{
    char path[64];
    char buf[512];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    /* The command name is in parentheses and may contain blanks: skip to the last ')'. */
    char* p = strrchr(buf, ')');
    if (!p)
        return 0;
    char state;
    long ppid = 0;
    if (sscanf(p + 1, " %c %ld", &state, &ppid) != 2)
        return 0;
    return ppid;
}

int main(int argc, char** argv)
{
    (void)argc;
    char self[4096];
    snprintf(self, sizeof self, "%s", argv[0]);
    const char* name = basename(self);

    const char* log = getenv("EXECLOG_FILE");
    if (log && *log) {
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            long ppid = (long)getppid();
            char line[256];
            int len = snprintf(line, sizeof line, "%s %ld %ld %ld\n", name, (long)getpid(), ppid,
                               parent_of(ppid));
            if (len > 0 && write(fd, line, (size_t)len) < 0) { /* counting is best effort */
            }
            close(fd);
        }
    }

    const char* drop = getenv("EXECLOG_DROP_PRELOAD");
    if (drop && strcmp(drop, "1") == 0) {
        unsetenv("LD_PRELOAD");
        unsetenv("UMOCKDEV_DIR");
    }

    const char* search = getenv("EXECLOG_PATH");
    if (!search || !*search)
        search = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    char dirs[4096];
    snprintf(dirs, sizeof dirs, "%s", search);
    for (char* save = NULL, *dir = strtok_r(dirs, ":", &save); dir; dir = strtok_r(NULL, ":", &save)) {
        char candidate[4096 + 256];
        snprintf(candidate, sizeof candidate, "%s/%s", dir, name);
        if (access(candidate, X_OK) == 0) {
            execv(candidate, argv);
        }
    }
    fprintf(stderr, "%s: real program not found (%s)\n", name, strerror(errno));
    return 127;
}
