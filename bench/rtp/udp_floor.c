/* The RTP benchmark's floor: the plain UDP relay a C programmer would write for the shape, one socket
 * per call that both the phone and the echo behind it talk to. One call: a blocking batch read on its
 * one socket, no readiness wait at all. Several: epoll over the calls' sockets, each ready socket
 * drained in batches. Every batch goes out with one sendmmsg: a datagram from the echo to the phone
 * last heard on that call, any other to the echo. With --echo it is the echo instead: one socket that
 * sends every datagram back to its source.
 *
 * With --tunnel it is the same relay with the bridge's far side: one TCP connection to tunnel_echo in
 * the tunnel's framing, what each wake-up read from the phones written in one "RTP0" packet (a long
 * block per datagram, sent on at 1,000 bytes as the bridge does), and the echoed blocks sent to their
 * phones. It measures what crossing a TCP stream costs a relay that does nothing else. With --split as
 * well, the two directions run on two threads, as the bridge runs them: one waits on the phones'
 * sockets and writes into the stream, the other reads the stream and sends to the phones.
 *
 *   udp_floor --calls N --echo-port PORT [--rcvbuf BYTES]   prints "PORTS p1 ... pN" (the calls' sockets)
 *   udp_floor --calls N --tunnel PORT [--split] [--rcvbuf BYTES]   the same, toward tunnel_echo on PORT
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
#include <netinet/tcp.h>
#include <pthread.h>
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

/* The far side as a TCP stream (--tunnel): the packet being filled, the bytes read and not yet cut
 * into frames, and which call last heard each phone port. */
#define FRAME_HEADER 4
#define LONG_BLOCK_HEADER 8
#define FLUSH_SIZE 1000
static int tunnelFd = -1;
static unsigned char tunnelOut[FRAME_HEADER + 65535];
static size_t tunnelOutUsed;
static unsigned char tunnelIn[1 << 20];
static size_t tunnelInUsed;
static int callOfPort[65536]; /* call index + 1; 0: no call */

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

static int addToPoller(int poller, int fd, uint32_t key)
{
   struct epoll_event event = {.events = EPOLLIN, .data.u32 = key};
   return epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
}

/* Drains one ready socket, each batch handed to `relay`. */
static void drainCall(struct call* call, void (*relay)(struct call*, int))
{
   /* A short batch has emptied the socket; epoll reports it again once more arrives. */
   int count;
   do
   {
      count = readBatch(call->fd, MSG_DONTWAIT);
      if (count > 0)
         relay(call, count);
   } while (count == BATCH);
}

/* An epoll set over the calls' sockets, each known by its call's index. */
static int pollCalls(int callCount)
{
   int poller = epoll_create1(0);
   if (poller < 0)
      die("epoll_create1");
   for (int i = 0; i < callCount; ++i)
      if (addToPoller(poller, calls[i].fd, (uint32_t)i) != 0)
         die("epoll_ctl");
   return poller;
}

static _Noreturn void relayManyCalls(int callCount)
{
   int poller = pollCalls(callCount);
   struct epoll_event ready[256];
   for (;;)
   {
      int readyCount = epoll_wait(poller, ready, 256, -1);
      for (int r = 0; r < readyCount; ++r)
         drainCall(&calls[ready[r].data.u32], relayBatch);
   }
}

static void writeTunnelPacket(void)
{
   if (tunnelOutUsed <= FRAME_HEADER + 4)
      return;
   const unsigned length = (unsigned)(tunnelOutUsed - FRAME_HEADER);
   tunnelOut[0] = (unsigned char)length;
   tunnelOut[1] = (unsigned char)(length >> 8);
   tunnelOut[2] = (unsigned char)~length;
   tunnelOut[3] = (unsigned char)(~length >> 8);
   for (size_t sent = 0; sent < tunnelOutUsed;)
   {
      ssize_t written = send(tunnelFd, tunnelOut + sent, tunnelOutUsed - sent, MSG_NOSIGNAL);
      if (written <= 0)
         die("send to the tunnel");
      sent += (size_t)written;
   }
   tunnelOutUsed = FRAME_HEADER + 4;
}

/* Packs the `count` datagrams just read from phones on `call` as long blocks. */
static void packBatch(struct call* call, int count)
{
   for (int i = 0; i < count; ++i)
   {
      const size_t length = inMessages[i].msg_len;
      call->phone = sources[i];
      call->phoneKnown = 1;
      __atomic_store_n(&callOfPort[ntohs(sources[i].sin_port)], (int)(call - calls) + 1, __ATOMIC_RELAXED);
      if (length + LONG_BLOCK_HEADER > 0x7ff)
         continue;
      unsigned char* block = tunnelOut + tunnelOutUsed;
      const unsigned size = (unsigned)(length + LONG_BLOCK_HEADER);
      block[0] = (unsigned char)size;
      block[1] = (unsigned char)(size >> 8);
      memcpy(block + 2, &sources[i].sin_port, 2);
      memcpy(block + 4, &sources[i].sin_addr, 4);
      memcpy(block + LONG_BLOCK_HEADER, buffers[i], length);
      tunnelOutUsed += size;
      if (tunnelOutUsed > FRAME_HEADER + FLUSH_SIZE)
         writeTunnelPacket();
   }
}

/* Sends the blocks of one echoed "RTP0" packet to their phones, each run for one call in one sendmmsg. */
static void deliverBlocks(const unsigned char* payload, size_t length)
{
   int out = 0;
   struct call* batchCall = NULL;
   static struct sockaddr_in destinations[BATCH];
   for (size_t offset = 4; offset + LONG_BLOCK_HEADER <= length;)
   {
      const unsigned size = (unsigned)(payload[offset] | payload[offset + 1] << 8) & 0x7ffu;
      if (size < LONG_BLOCK_HEADER || offset + size > length)
         break;
      uint16_t port;
      memcpy(&port, payload + offset + 2, 2);
      const int known = __atomic_load_n(&callOfPort[ntohs(port)], __ATOMIC_RELAXED);
      struct call* call = known ? &calls[known - 1] : NULL;
      if (call && (call != batchCall || out == BATCH))
      {
         if (out > 0)
            sendmmsg(batchCall->fd, outMessages, (unsigned)out, 0);
         out = 0;
         batchCall = call;
      }
      if (call)
      {
         destinations[out] = (struct sockaddr_in){.sin_family = AF_INET, .sin_port = port};
         memcpy(&destinations[out].sin_addr, payload + offset + 4, 4);
         outVectors[out] = (struct iovec){.iov_base = (void*)(payload + offset + LONG_BLOCK_HEADER),
                                          .iov_len = size - LONG_BLOCK_HEADER};
         outMessages[out].msg_hdr = (struct msghdr){.msg_name = &destinations[out],
                                                    .msg_namelen = sizeof(destinations[out]),
                                                    .msg_iov = &outVectors[out],
                                                    .msg_iovlen = 1};
         ++out;
      }
      offset += size;
   }
   if (out > 0)
      sendmmsg(batchCall->fd, outMessages, (unsigned)out, 0);
   for (int i = 0; i < BATCH; ++i)
      outVectors[i].iov_base = buffers[i];
}

/* Reads what the stream holds and delivers every complete frame. */
static void readTunnel(void)
{
   ssize_t got = recv(tunnelFd, tunnelIn + tunnelInUsed, sizeof(tunnelIn) - tunnelInUsed, 0);
   if (got <= 0)
      die("the tunnel closed");
   tunnelInUsed += (size_t)got;
   size_t offset = 0;
   while (tunnelInUsed - offset >= FRAME_HEADER)
   {
      const unsigned length = (unsigned)(tunnelIn[offset] | tunnelIn[offset + 1] << 8);
      if (tunnelInUsed - offset < FRAME_HEADER + length)
         break;
      const unsigned char* payload = tunnelIn + offset + FRAME_HEADER;
      if (length >= 4 && memcmp(payload, "RTP0", 4) == 0)
         deliverBlocks(payload, length);
      offset += FRAME_HEADER + length;
   }
   memmove(tunnelIn, tunnelIn + offset, tunnelInUsed - offset);
   tunnelInUsed -= offset;
}

/* --split: the stream toward the phones, on a thread of its own; the stream is only read here. */
static void* readTunnelForever(void* unused)
{
   (void)unused;
   for (;;)
      readTunnel();
   return NULL;
}

static void connectTunnel(unsigned tunnelPort)
{
   tunnelFd = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)tunnelPort)};
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   if (tunnelFd < 0 || connect(tunnelFd, (struct sockaddr*)&address, sizeof(address)) != 0)
      die("connect to the tunnel");
   int on = 1;
   setsockopt(tunnelFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
   memcpy(tunnelOut + FRAME_HEADER, "RTP0", 4);
   tunnelOutUsed = FRAME_HEADER + 4;
}

static _Noreturn void relayThroughTunnel(int callCount, unsigned tunnelPort, int split)
{
   connectTunnel(tunnelPort);
   int poller = pollCalls(callCount);
   pthread_t reader;
   if (split ? pthread_create(&reader, NULL, readTunnelForever, NULL) != 0
             : addToPoller(poller, tunnelFd, MAX_CALLS) != 0)
      die("the tunnel's reader");
   struct epoll_event ready[256];
   for (;;)
   {
      int readyCount = epoll_wait(poller, ready, 256, -1);
      for (int r = 0; r < readyCount; ++r)
      {
         if (ready[r].data.u32 == MAX_CALLS)
            readTunnel();
         else
            drainCall(&calls[ready[r].data.u32], packBatch);
      }
      writeTunnelPacket();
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
   int callCount = 1, receiveBuffer = 0, split = 0;
   unsigned echoPort = 0, tunnelPort = 0;
   prepareBatch();
   for (int i = 1; i < argc; ++i)
   {
      if (!strcmp(argv[i], "--echo"))
         echo();
      if (!strcmp(argv[i], "--split"))
      {
         split = 1;
         continue;
      }
      if (i + 1 >= argc)
         break;
      if (!strcmp(argv[i], "--calls"))
         callCount = atoi(argv[++i]);
      else if (!strcmp(argv[i], "--echo-port"))
         echoPort = (unsigned)atoi(argv[++i]);
      else if (!strcmp(argv[i], "--tunnel"))
         tunnelPort = (unsigned)atoi(argv[++i]);
      else if (!strcmp(argv[i], "--rcvbuf"))
         receiveBuffer = atoi(argv[++i]);
   }
   if (callCount < 1 || callCount > MAX_CALLS || (echoPort == 0) == (tunnelPort == 0))
   {
      fprintf(stderr, "usage: udp_floor --calls N (--echo-port PORT | --tunnel PORT [--split]) [--rcvbuf BYTES] | --echo\n");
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
   if (tunnelPort != 0)
      relayThroughTunnel(callCount, tunnelPort, split);
   if (callCount == 1)
      relayOneCall();
   relayManyCalls(callCount);
}
