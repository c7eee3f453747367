/* SPDX-License-Identifier: MIT */
/*
 * The floor for one wake-up: the same system calls and the same output
 * line as the tool, with nothing else around them.  The benchmark holds
 * the tool against this.
 *
 *   wake_floor aa:bb:cc:dd:ee:ff     (to 255.255.255.255, ports 9 and 7)
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int hex(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

int main(int argc, char *argv[]) {
  unsigned char packet[102];
  unsigned char mac[6];
  struct sockaddr_in to;
  const int on = 1;
  int fd, i;

  if (argc < 2 || strlen(argv[1]) < 17)
    return 2;
  for (i = 0; i < 6; i++) {
    int high = hex(argv[1][3 * i]), low = hex(argv[1][3 * i + 1]);
    if (high < 0 || low < 0)
      return 2;
    mac[i] = (unsigned char)(high * 16 + low);
  }
  memset(packet, 0xFF, 6);
  for (i = 0; i < 16; i++)
    memcpy(packet + 6 + 6 * i, mac, 6);

  fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0)
    return 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  if (inet_pton(AF_INET, "255.255.255.255", &to.sin_addr) != 1)
    return 2;
  if (sendto(fd, packet, sizeof packet, 0, (const struct sockaddr *)&to, sizeof to) < 0)
    return 1;
  to.sin_port = htons(7);
  (void)sendto(fd, packet, sizeof packet, 0, (const struct sockaddr *)&to, sizeof to);
  (void)close(fd);
  (void)printf("sent %s via %s:%d\n", argv[1], "255.255.255.255", 9);
  return 0;
}
