/* Holds a block device open with O_EXCL, as a burning program does, until it is killed: the test
   bed's "another program has the drive". Prints "held" once the device is held. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: hold-drive DEVICE\n");
    return 64;
  }
  int fd = open(argv[1], O_RDONLY | O_NONBLOCK | O_EXCL);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  printf("held\n");
  fflush(stdout);
  for (;;) pause();
}
