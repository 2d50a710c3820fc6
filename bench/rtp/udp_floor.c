/* The RTP benchmark's floor: the plain UDP relay a C programmer would write for the shape, one socket
 * per call that both the phone and the echo behind it talk to. One call: a blocking batch read on its
 * one socket, no readiness wait at all. Several: epoll over the calls' sockets, each ready socket
 * drained in batches. Every batch goes out with one sendmmsg: a datagram from the echo to the phone
 * last heard on that call, any other to the echo. With --echo it is the echo instead: one socket that
 * sends every datagram back to its source.
 *
 *   udp_floor --calls N --echo-port PORT [--rcvbuf BYTES]   prints "PORTS p1 ... pN" (the calls' sockets)
 *   udp_floor --echo                                         prints "PORT p" */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#define MAX_CALLS 4096
#define BATCH 64

struct call
{
   int fd;
   struct sockaddr_in phone;
   int phoneKnown;
};

static struct call calls[MAX_CALLS];
static struct sockaddr_in echoAddress;

/* One batch's datagrams, their sources and where each goes on. */
static char buffers[BATCH][2048];
static struct iovec inVectors[BATCH], outVectors[BATCH];
static struct sockaddr_in sources[BATCH];
static struct mmsghdr inMessages[BATCH], outMessages[BATCH];

static void die(const char* what)
{
   perror(what);
   exit(1);
}

/* Room for a descriptor per call, as far as the hard limit allows. */
static void raiseDescriptorLimit(void)
{
   struct rlimit limit;
   if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
   {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
   }
}

static int boundSocket(int receiveBuffer, uint16_t* port)
{
   int fd = socket(AF_INET, SOCK_DGRAM, 0);
   if (fd < 0)
      die("socket");
   if (receiveBuffer > 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
   struct sockaddr_in address = {.sin_family = AF_INET};
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t length = sizeof(address);
   if (bind(fd, (struct sockaddr*)&address, sizeof(address)) != 0 ||
       getsockname(fd, (struct sockaddr*)&address, &length) != 0)
      die("bind");
   *port = ntohs(address.sin_port);
   return fd;
}

static void prepareBatch(void)
{
   for (int i = 0; i < BATCH; ++i)
   {
      inVectors[i] = (struct iovec){.iov_base = buffers[i], .iov_len = sizeof(buffers[i])};
      outVectors[i].iov_base = buffers[i];
   }
}

/* One read of up to BATCH datagrams, waiting for the first when `flags` lets it. */
static int readBatch(int fd, int flags)
{
   for (int i = 0; i < BATCH; ++i)
   {
      inMessages[i].msg_hdr = (struct msghdr){.msg_name = &sources[i],
                                              .msg_namelen = sizeof(sources[i]),
                                              .msg_iov = &inVectors[i],
                                              .msg_iovlen = 1};
   }
   return recvmmsg(fd, inMessages, BATCH, flags, NULL);
}

static int fromEcho(const struct sockaddr_in* source)
{
   return source->sin_port == echoAddress.sin_port && source->sin_addr.s_addr == echoAddress.sin_addr.s_addr;
}

/* Sends the `count` datagrams just read on `call` on along it. */
static void relayBatch(struct call* call, int count)
{
   int out = 0;
   for (int i = 0; i < count; ++i)
   {
      struct sockaddr_in* destination = &echoAddress;
      if (fromEcho(&sources[i]))
      {
         if (!call->phoneKnown)
            continue;
         destination = &call->phone;
      }
      else
      {
         call->phone = sources[i];
         call->phoneKnown = 1;
      }
      outVectors[out].iov_base = buffers[i];
      outVectors[out].iov_len = inMessages[i].msg_len;
      outMessages[out].msg_hdr = (struct msghdr){.msg_name = destination,
                                                 .msg_namelen = sizeof(*destination),
                                                 .msg_iov = &outVectors[out],
                                                 .msg_iovlen = 1};
      ++out;
   }
   if (out > 0)
      sendmmsg(call->fd, outMessages, (unsigned)out, 0);
}

static _Noreturn void relayOneCall(void)
{
   for (;;)
   {
      int count = readBatch(calls[0].fd, MSG_WAITFORONE);
      if (count > 0)
         relayBatch(&calls[0], count);
   }
}

static _Noreturn void relayManyCalls(int callCount)
{
   int poller = epoll_create1(0);
   if (poller < 0)
      die("epoll_create1");
   for (int i = 0; i < callCount; ++i)
   {
      struct epoll_event event = {.events = EPOLLIN, .data.u32 = (uint32_t)i};
      if (epoll_ctl(poller, EPOLL_CTL_ADD, calls[i].fd, &event) != 0)
         die("epoll_ctl");
   }
   struct epoll_event ready[256];
   for (;;)
   {
      int readyCount = epoll_wait(poller, ready, 256, -1);
      for (int r = 0; r < readyCount; ++r)
      {
         struct call* call = &calls[ready[r].data.u32];
         /* A short batch has emptied the socket; epoll reports it again once more arrives. */
         int count;
         do
         {
            count = readBatch(call->fd, MSG_DONTWAIT);
            if (count > 0)
               relayBatch(call, count);
         } while (count == BATCH);
      }
   }
}

static _Noreturn void echo(void)
{
   uint16_t port;
   int fd = boundSocket(8 << 20, &port);
   printf("PORT %u\n", port);
   fflush(stdout);
   for (;;)
   {
      int count = readBatch(fd, MSG_WAITFORONE);
      for (int i = 0; i < count; ++i)
      {
         outVectors[i].iov_len = inMessages[i].msg_len;
         outMessages[i].msg_hdr = (struct msghdr){.msg_name = &sources[i],
                                                  .msg_namelen = inMessages[i].msg_hdr.msg_namelen,
                                                  .msg_iov = &outVectors[i],
                                                  .msg_iovlen = 1};
      }
      if (count > 0)
         sendmmsg(fd, outMessages, (unsigned)count, 0);
   }
}

int main(int argc, char** argv)
{
   int callCount = 1, receiveBuffer = 0;
   unsigned echoPort = 0;
   prepareBatch();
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
   raiseDescriptorLimit();
   echoAddress.sin_family = AF_INET;
   echoAddress.sin_port = htons((uint16_t)echoPort);
   echoAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   printf("PORTS");
   for (int i = 0; i < callCount; ++i)
   {
      uint16_t port;
      calls[i].fd = boundSocket(receiveBuffer, &port);
      printf(" %u", port);
   }
   printf("\n");
   fflush(stdout);
   if (callCount == 1)
      relayOneCall();
   relayManyCalls(callCount);
}
