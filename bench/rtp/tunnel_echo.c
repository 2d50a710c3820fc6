/* The RTP benchmark's far end of the tunnel: it stands between the bridge and the test PBX, speaking the
 * tunnel's framing (u16 little-endian length n, u16 n ^ 0xFFFF, n payload bytes). Every frame from the
 * bridge that is not "RTP0" (the first packet, keep-alives, SIP) goes on to the PBX unchanged, and every
 * frame of the PBX comes back to the bridge, so the PBX answers the opening and the calls; every "RTP0"
 * packet is echoed to the bridge at once, each long block readdressed to its phone: 127.0.0.1 and the
 * port in the low 16 bits of the RTP SSRC (the benchmark's phones put their port there).
 *
 *   tunnel_echo --upstream PBX_PORT     prints "PORT <listening port>", serves one bridge at a time
 *
 * With --upstream 0 there is no PBX: the echo alone, for a relay that sends media only. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define FRAME_HEADER 4
#define LONG_BLOCK_HEADER 8
#define BUFFER_SIZE (1 << 20)

struct stream
{
   int fd;
   unsigned char* data;
   size_t used;
};

static int writeAll(int fd, const unsigned char* data, size_t length)
{
   while (length > 0)
   {
      ssize_t written = send(fd, data, length, MSG_NOSIGNAL);
      if (written < 0)
      {
         if (errno == EINTR)
            continue;
         return -1;
      }
      data += written;
      length -= (size_t)written;
   }
   return 0;
}

/* Readdresses the blocks of one "RTP0" payload in place; stops at a malformed block. */
static void readdressBlocks(unsigned char* payload, size_t length)
{
   size_t offset = 4;
   while (offset + LONG_BLOCK_HEADER <= length)
   {
      const unsigned size = (unsigned)(payload[offset] | payload[offset + 1] << 8) & 0x7ffu;
      const int shortForm = payload[offset + 1] & 0x80;
      if (size < LONG_BLOCK_HEADER || offset + size > length)
         return;
      if (!shortForm && size >= LONG_BLOCK_HEADER + 12)
      {
         unsigned char* rtp = payload + offset + LONG_BLOCK_HEADER;
         payload[offset + 2] = rtp[10]; /* the SSRC's low half, the phone's port in network order */
         payload[offset + 3] = rtp[11];
         const uint32_t loopback = htonl(INADDR_LOOPBACK);
         memcpy(payload + offset + 4, &loopback, 4);
      }
      offset += size;
   }
}

/* Reads what the socket holds and handles every complete frame; -1 when the peer is gone. */
static int pump(struct stream* from, int toBridge, int toPbx, int fromBridge)
{
   ssize_t got = recv(from->fd, from->data + from->used, BUFFER_SIZE - from->used, 0);
   if (got <= 0)
      return -1;
   from->used += (size_t)got;
   size_t offset = 0;
   while (from->used - offset >= FRAME_HEADER)
   {
      unsigned char* frame = from->data + offset;
      const unsigned length = (unsigned)(frame[0] | frame[1] << 8);
      const unsigned complement = (unsigned)(frame[2] | frame[3] << 8);
      if ((length ^ 0xffffu) != complement)
      {
         fprintf(stderr, "tunnel_echo: bad frame header\n");
         return -1;
      }
      if (from->used - offset < FRAME_HEADER + length)
         break;
      int target = toPbx;
      if (!fromBridge)
         target = toBridge;
      else if (length >= 4 && memcmp(frame + FRAME_HEADER, "RTP0", 4) == 0)
      {
         readdressBlocks(frame + FRAME_HEADER, length);
         target = toBridge;
      }
      if (writeAll(target, frame, FRAME_HEADER + length) != 0)
         return -1;
      offset += FRAME_HEADER + length;
   }
   memmove(from->data, from->data + offset, from->used - offset);
   from->used -= offset;
   return 0;
}

static int connectPbx(unsigned port)
{
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof(address)) != 0)
   {
      perror("tunnel_echo: connect to the PBX");
      if (fd >= 0)
         close(fd);
      return -1;
   }
   int on = 1;
   setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
   return fd;
}

int main(int argc, char** argv)
{
   int upstream = -1;
   for (int i = 1; i + 1 < argc; i += 2)
      if (!strcmp(argv[i], "--upstream"))
         upstream = atoi(argv[i + 1]);
   if (upstream < 0)
   {
      fprintf(stderr, "usage: tunnel_echo --upstream PBX_PORT (0: no PBX)\n");
      return 2;
   }
   int listener = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in address = {.sin_family = AF_INET};
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t length = sizeof(address);
   if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof(address)) != 0 || listen(listener, 4) != 0 ||
       getsockname(listener, (struct sockaddr*)&address, &length) != 0)
   {
      perror("tunnel_echo: listen");
      return 1;
   }
   printf("PORT %u\n", ntohs(address.sin_port));
   fflush(stdout);
   struct stream bridge = {.data = malloc(BUFFER_SIZE)}, pbx = {.data = malloc(BUFFER_SIZE)};
   for (;;)
   {
      bridge.fd = accept(listener, NULL, NULL);
      if (bridge.fd < 0)
         continue;
      int on = 1;
      setsockopt(bridge.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      pbx.fd = upstream == 0 ? -1 : connectPbx((unsigned)upstream);
      bridge.used = pbx.used = 0;
      while (upstream == 0 || pbx.fd >= 0)
      {
         struct pollfd watched[2] = {{.fd = bridge.fd, .events = POLLIN}, {.fd = pbx.fd, .events = POLLIN}};
         if (poll(watched, pbx.fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
            break;
         if (watched[0].revents && pump(&bridge, bridge.fd, pbx.fd, 1) != 0)
            break;
         if (pbx.fd >= 0 && watched[1].revents && pump(&pbx, bridge.fd, pbx.fd, 0) != 0)
            break;
      }
      close(bridge.fd);
      if (pbx.fd >= 0)
         close(pbx.fd);
   }
}
