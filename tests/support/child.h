// Running a piece of a test in a child process of its own.
#ifndef VQ_TESTS_SUPPORT_CHILD_H
#define VQ_TESTS_SUPPORT_CHILD_H

#include <sys/types.h>
#include <sys/wait.h>

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

// Runs fn in a forked child; its result becomes the child's exit status.
// Gives that status, 128 + the number of a signal that ended the child (as a
// shell reports it, so that a crash names its signal), or -1 when no child
// could be started or waited for.
template <class F>
int in_child(F fn)
{
	fflush(stdout);
	fflush(stderr);
	pid_t pid = fork();
	if (pid == 0)
		_exit(fn());
	if (pid == -1)
		return -1;
	int status;
	while (waitpid(pid, &status, 0) == -1)
		if (errno != EINTR)
			return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#endif
