/* The RTP benchmark's floor: a plain UDP relay, one socket pair per call, one thread that waits with
 * poll and then does one blocking recvfrom and one sendto per ready socket. A call's phone side
 * forwards to the echo from its far side; the far side forwards the echo's answer to the phone heard. With --echo it is the echo
 * instead: one socket that sends every datagram back to its source.
 *
 *   udp_floor --calls N --echo-port PORT [--rcvbuf BYTES]   prints "PORTS p1 ... pN" (phone sides)
 *   udp_floor --echo                                         prints "PORT p" */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define MAX_CALLS 1024

struct call
{
   int phoneSide, farSide;
   struct sockaddr_in phone;
   int phoneKnown;
};

static struct call calls[MAX_CALLS];
static struct pollfd watched[2 * MAX_CALLS];
static struct sockaddr_in echoAddress;

static int boundSocket(int receiveBuffer, uint16_t* port)
{
   int fd = socket(AF_INET, SOCK_DGRAM, 0);
   if (fd < 0)
   {
      perror("socket");
      exit(1);
   }
   if (receiveBuffer > 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
   struct sockaddr_in address = {.sin_family = AF_INET};
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t length = sizeof(address);
   if (bind(fd, (struct sockaddr*)&address, sizeof(address)) != 0 ||
       getsockname(fd, (struct sockaddr*)&address, &length) != 0)
   {
      perror("bind");
      exit(1);
   }
   *port = ntohs(address.sin_port);
   return fd;
}

/* One datagram from a ready socket, sent on along its call. */
static void relayOne(struct call* call, int fromPhone)
{
   char buffer[2048];
   struct sockaddr_in source;
   socklen_t length = sizeof(source);
   ssize_t got = recvfrom(fromPhone ? call->phoneSide : call->farSide, buffer, sizeof(buffer), 0,
                          (struct sockaddr*)&source, &length);
   if (got < 0)
      return;
   if (fromPhone)
   {
      call->phone = source;
      call->phoneKnown = 1;
      sendto(call->farSide, buffer, (size_t)got, 0, (struct sockaddr*)&echoAddress, sizeof(echoAddress));
   }
   else if (call->phoneKnown)
      sendto(call->phoneSide, buffer, (size_t)got, 0, (struct sockaddr*)&call->phone, sizeof(call->phone));
}

static _Noreturn void echo(void)
{
   uint16_t port;
   int fd = boundSocket(8 << 20, &port);
   printf("PORT %u\n", port);
   fflush(stdout);
   char buffer[2048];
   for (;;)
   {
      struct sockaddr_in source;
      socklen_t length = sizeof(source);
      ssize_t got = recvfrom(fd, buffer, sizeof(buffer), 0, (struct sockaddr*)&source, &length);
      if (got >= 0)
         sendto(fd, buffer, (size_t)got, 0, (struct sockaddr*)&source, length);
   }
}

int main(int argc, char** argv)
{
   int callCount = 1, receiveBuffer = 0;
   unsigned echoPort = 0;
   for (int i = 1; i < argc; ++i)
   {
      if (!strcmp(argv[i], "--echo"))
         echo();
      if (i + 1 >= argc)
         break;
      if (!strcmp(argv[i], "--calls"))
         callCount = atoi(argv[++i]);
      else if (!strcmp(argv[i], "--echo-port"))
         echoPort = (unsigned)atoi(argv[++i]);
      else if (!strcmp(argv[i], "--rcvbuf"))
         receiveBuffer = atoi(argv[++i]);
   }
   if (callCount < 1 || callCount > MAX_CALLS || echoPort == 0)
   {
      fprintf(stderr, "usage: udp_floor --calls N --echo-port PORT [--rcvbuf BYTES] | --echo\n");
      return 2;
   }
   echoAddress.sin_family = AF_INET;
   echoAddress.sin_port = htons((uint16_t)echoPort);
   echoAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   printf("PORTS");
   for (int i = 0; i < callCount; ++i)
   {
      uint16_t port, unused;
      calls[i].phoneSide = boundSocket(receiveBuffer, &port);
      calls[i].farSide = boundSocket(receiveBuffer, &unused);
      watched[2 * i] = (struct pollfd){.fd = calls[i].phoneSide, .events = POLLIN};
      watched[2 * i + 1] = (struct pollfd){.fd = calls[i].farSide, .events = POLLIN};
      printf(" %u", port);
   }
   printf("\n");
   fflush(stdout);
   for (;;)
   {
      if (poll(watched, (nfds_t)(2 * callCount), -1) <= 0)
         continue;
      for (int i = 0; i < 2 * callCount; ++i)
         if (watched[i].revents & POLLIN)
            relayOne(&calls[i / 2], i % 2 == 0);
   }
}
