#include "cli/StandardStreams.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

extern "C" void OnBrokenPipe(int) {}

} // namespace

void PrepareStandardStreams() {
    // In order, so that the lowest free number open() takes is the stream's own.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            (void)::open("/dev/null", O_RDWR);
    // A handler rather than SIG_IGN: an ignored signal would stay ignored in the programs started
    // from here (xdg-open and the file manager), a handled one is reset for them.
    struct sigaction action {};
    action.sa_handler = OnBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}
