/* The phones of the RTP benchmark: N UDP sockets on loopback, each sending 172-byte RTP (12-byte
 * header, 160-byte payload) to its target and counting the echoes that come back to it. Either open
 * loop at a fixed total rate spread evenly round-robin over the phones (--rate), or as phones send:
 * each phone one packet every --interval-ms, on a phase of its own drawn at random, so that phones
 * meet and part as their clocks happen to fall. A packet's payload carries its send time, so every
 * echo gives one round trip. The SSRC's low 16 bits are the phone's own port, which lets an echo peer
 * address its answer without any state.
 *
 *   rtp_phones (--rate PACKETS_PER_S | --interval-ms MS) --seconds S [--drain-ms MS] < targets
 *
 * Each line of standard input: "PHONE_PORT TARGET_IP TARGET_PORT". Prints one line of JSON: sent,
 * received, the round-trip percentiles in microseconds, and the median round trip of the first and of
 * the last fifth of the echoes in arrival order: a relay that falls behind the rate builds a backlog,
 * which shows as a last fifth far slower than the first. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_PHONES 4096
#define RTP_SIZE 172
#define PHONE_RCVBUF (4 << 20)
#define BATCH 64

struct phone
{
   int fd;
   uint64_t phaseNs; /* when in each round of sends this phone sends */
   struct sockaddr_in target;
   uint32_t ssrc; /* network order: 0xBE00 and the phone's port, where an echo peer answers */
};

static struct phone phones[MAX_PHONES];
static int phoneCount;
static uint32_t* trips; /* round trips in microseconds, one per echo */
static size_t tripCapacity;
static atomic_size_t received;
static atomic_int stopping;

static uint64_t nowNs(void)
{
   struct timespec now;
   clock_gettime(CLOCK_MONOTONIC, &now);
   return (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec;
}

static void die(const char* what)
{
   perror(what);
   exit(1);
}

static void* receiveEchoes(void* unused)
{
   (void)unused;
   int poller = epoll_create1(0);
   if (poller < 0)
      die("epoll_create1");
   for (int i = 0; i < phoneCount; ++i)
   {
      struct epoll_event event = {.events = EPOLLIN, .data.u32 = (uint32_t)i};
      if (epoll_ctl(poller, EPOLL_CTL_ADD, phones[i].fd, &event) != 0)
         die("epoll_ctl");
   }
   static char buffers[BATCH][2048];
   struct iovec vectors[BATCH];
   struct mmsghdr messages[BATCH];
   struct epoll_event ready[64];
   while (!atomic_load(&stopping))
   {
      int count = epoll_wait(poller, ready, 64, 50);
      for (int r = 0; r < count; ++r)
      {
         int fd = phones[ready[r].data.u32].fd;
         for (;;)
         {
            memset(messages, 0, sizeof(messages));
            for (int b = 0; b < BATCH; ++b)
            {
               vectors[b].iov_base = buffers[b];
               vectors[b].iov_len = sizeof(buffers[b]);
               messages[b].msg_hdr.msg_iov = &vectors[b];
               messages[b].msg_hdr.msg_iovlen = 1;
            }
            int got = recvmmsg(fd, messages, BATCH, MSG_DONTWAIT, NULL);
            if (got <= 0)
               break;
            uint64_t now = nowNs();
            for (int b = 0; b < got; ++b)
            {
               if (messages[b].msg_len < 20)
                  continue;
               uint64_t sent;
               memcpy(&sent, buffers[b] + 12, sizeof(sent));
               size_t slot = atomic_fetch_add(&received, 1);
               if (slot < tripCapacity)
                  trips[slot] = (uint32_t)((now - sent) / 1000);
            }
         }
      }
   }
   close(poller);
   return NULL;
}

static int compareTrips(const void* a, const void* b)
{
   uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
   return x < y ? -1 : x > y;
}

static uint32_t percentile(size_t count, double share)
{
   if (count == 0)
      return 0;
   size_t index = (size_t)(share * (double)(count - 1));
   return trips[index];
}

static int comparePhases(const void* a, const void* b)
{
   uint64_t x = ((const struct phone*)a)->phaseNs, y = ((const struct phone*)b)->phaseNs;
   return x < y ? -1 : x > y;
}

/* The median of trips[from, from + count) without disturbing their order. */
static uint32_t sliceMedian(size_t from, size_t count)
{
   if (count == 0)
      return 0;
   uint32_t* slice = malloc(count * sizeof(*slice));
   if (!slice)
      die("malloc");
   memcpy(slice, trips + from, count * sizeof(*slice));
   qsort(slice, count, sizeof(*slice), compareTrips);
   uint32_t median = slice[(count - 1) / 2];
   free(slice);
   return median;
}

static void readTargets(void)
{
   char line[256];
   while (fgets(line, sizeof(line), stdin) && phoneCount < MAX_PHONES)
   {
      unsigned port, targetPort;
      char ip[64];
      if (sscanf(line, "%u %63s %u", &port, ip, &targetPort) != 3)
         continue;
      struct phone* phone = &phones[phoneCount];
      phone->fd = socket(AF_INET, SOCK_DGRAM, 0);
      if (phone->fd < 0)
         die("socket");
      int size = PHONE_RCVBUF;
      setsockopt(phone->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
      struct sockaddr_in local = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
      local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(phone->fd, (struct sockaddr*)&local, sizeof(local)) != 0)
         die("bind");
      phone->ssrc = htonl(0xbe000000u | port);
      phone->target.sin_family = AF_INET;
      phone->target.sin_port = htons((uint16_t)targetPort);
      if (inet_pton(AF_INET, ip, &phone->target.sin_addr) != 1)
         die("target address");
      ++phoneCount;
   }
}

/* Each phone's phase within the period: spread evenly for a fixed total rate, drawn at random for
 * phones that each keep their own time; the phones then go in order of phase, so that the sends of one
 * period are due in the order of the array. */
static void placePhases(uint64_t periodNs, int ownClocks)
{
   for (int i = 0; i < phoneCount; ++i)
      phones[i].phaseNs = ownClocks ? (uint64_t)((double)random() / ((double)RAND_MAX + 1.0) * (double)periodNs)
                                    : periodNs * (uint64_t)i / (uint64_t)phoneCount;
   qsort(phones, (size_t)phoneCount, sizeof(phones[0]), comparePhases);
}

/* Room for a socket per phone, as far as the hard limit allows. */
static void raiseDescriptorLimit(void)
{
   struct rlimit limit;
   if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
   {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
   }
}

int main(int argc, char** argv)
{
   double rate = 0, intervalMs = 0, seconds = 5;
   long drainMs = 500;
   for (int i = 1; i + 1 < argc; i += 2)
   {
      if (!strcmp(argv[i], "--rate"))
         rate = atof(argv[i + 1]);
      else if (!strcmp(argv[i], "--interval-ms"))
         intervalMs = atof(argv[i + 1]);
      else if (!strcmp(argv[i], "--seconds"))
         seconds = atof(argv[i + 1]);
      else if (!strcmp(argv[i], "--drain-ms"))
         drainMs = atol(argv[i + 1]);
   }
   raiseDescriptorLimit();
   readTargets();
   if (phoneCount == 0 || (rate <= 0) == (intervalMs <= 0) || seconds <= 0)
   {
      fprintf(stderr, "usage: rtp_phones (--rate R | --interval-ms MS) --seconds S < \"PHONE_PORT IP PORT\" lines\n");
      return 2;
   }
   prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
   const int ownClocks = intervalMs > 0;
   const uint64_t periodNs = ownClocks ? (uint64_t)(intervalMs * 1e6) : (uint64_t)(1e9 * phoneCount / rate);
   srandom((unsigned)getpid());
   placePhases(periodNs, ownClocks);
   const size_t rounds = (size_t)(seconds * 1e9 / (double)periodNs);
   const size_t total = rounds * (size_t)phoneCount;
   tripCapacity = total;
   trips = calloc(total + 1, sizeof(*trips));
   if (!trips)
      die("calloc");
   pthread_t receiver;
   if (pthread_create(&receiver, NULL, receiveEchoes, NULL) != 0)
      die("pthread_create");

   unsigned char packet[RTP_SIZE];
   memset(packet, 0xd5, sizeof(packet));
   packet[0] = 0x80;
   packet[1] = 0;
   const uint64_t start = nowNs();
   size_t sent = 0;
   for (size_t i = 0; i < total; ++i)
   {
      struct phone* phone = &phones[i % (size_t)phoneCount];
      const size_t round = i / (size_t)phoneCount;
      const uint64_t due = start + round * periodNs + phone->phaseNs;
      uint64_t now = nowNs();
      if (now < due)
      {
         struct timespec until = {.tv_sec = (time_t)(due / 1000000000ull), .tv_nsec = (long)(due % 1000000000ull)};
         clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL);
      }
      const uint16_t sequence = htons((uint16_t)round);
      const uint32_t stamp = htonl((uint32_t)(round * 160));
      memcpy(packet + 2, &sequence, 2);
      memcpy(packet + 4, &stamp, 4);
      memcpy(packet + 8, &phone->ssrc, 4);
      const uint64_t sentAt = nowNs();
      memcpy(packet + 12, &sentAt, sizeof(sentAt));
      if (sendto(phone->fd, packet, sizeof(packet), 0, (struct sockaddr*)&phone->target, sizeof(phone->target)) ==
          (ssize_t)sizeof(packet))
         ++sent;
   }
   struct timespec drain = {.tv_sec = drainMs / 1000, .tv_nsec = (drainMs % 1000) * 1000000L};
   nanosleep(&drain, NULL);
   atomic_store(&stopping, 1);
   pthread_join(receiver, NULL);

   size_t count = atomic_load(&received);
   if (count > tripCapacity)
      count = tripCapacity;
   const size_t fifth = count / 5;
   const uint32_t firstP50 = sliceMedian(0, fifth);
   const uint32_t lastP50 = sliceMedian(count - fifth, fifth);
   qsort(trips, count, sizeof(*trips), compareTrips);
   printf("{\"sent\": %zu, \"received\": %zu, \"p50_us\": %u, \"p90_us\": %u, \"p99_us\": %u, \"max_us\": %u, "
          "\"first_p50_us\": %u, \"last_p50_us\": %u}\n",
          sent, atomic_load(&received), percentile(count, 0.50), percentile(count, 0.90), percentile(count, 0.99),
          percentile(count, 1.0), firstP50, lastP50);
   return 0;
}
