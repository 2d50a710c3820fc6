/*
 * Answers GetAdaptersAddresses from the adapter list, dropping adapters that have no address of
 * the requested family. The remaining list is laid out twice by the same code: first with no
 * buffer, only to measure, then into the caller's buffer. The buffer holds every
 * IP_ADAPTER_ADDRESSES record first, then for each adapter its name and its unicast entries, each
 * entry followed by its sockaddr; all the pointers point into the same buffer. A caller gets
 * ERROR_BUFFER_OVERFLOW with *size set to the need, then calls again with a buffer that large.
 */
#include "platform/Adapters.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/AdapterList.h"

namespace
{
// Windows' code; GetAdaptersAddresses returns it rather than setting the last error.
constexpr ULONG kInvalidParameter = 87;

// Only AF_UNSPEC reaches the default, since other families are refused earlier, so it keeps even
// an adapter with no address.
bool wanted(const AdapterDescription& adapter, ULONG family)
{
   switch (family)
   {
      case AF_INET:
         return !adapter.ipv4Addresses.empty();
      case AF_INET6:
         return !adapter.ipv6Addresses.empty();
      default:
         return true;
   }
}

// Places the list's pieces one after the other. With a null base it only measures, so that the
// size query and the fill walk the same code.
class BufferLayout
{
 public:
   explicit BufferLayout(unsigned char* base) : mBase(base) {}

   template <typename T>
   T* place()
   {
      return static_cast<T*>(placeBytes(sizeof(T), alignof(T)));
   }

   char* placeText(const std::string& text)
   {
      char* const where = static_cast<char*>(placeBytes(text.size() + 1, 1));
      if (where)
      {
         std::memcpy(where, text.c_str(), text.size() + 1);
      }
      return where;
   }

   std::size_t used() const { return mUsed; }

 private:
   void* placeBytes(std::size_t bytes, std::size_t alignment)
   {
      // Rounds up to the alignment: 13 bytes used with alignment 8 places the piece at 16. The
      // offsets are relative to base, so the caller's buffer must itself be aligned for the
      // largest type placed.
      mUsed = (mUsed + alignment - 1) / alignment * alignment;
      void* const where = mBase ? mBase + mUsed : nullptr;
      if (where)
      {
         // Each piece starts zeroed, so every field and pointer that is not set reads as zero or
         // null.
         std::memset(where, 0, bytes);
      }
      mUsed += bytes;
      return where;
   }

   unsigned char* mBase;
   std::size_t mUsed = 0;
};

template <typename SockaddrType>
IP_ADAPTER_UNICAST_ADDRESS* placeUnicast(BufferLayout& layout, const SockaddrType& address)
{
   IP_ADAPTER_UNICAST_ADDRESS* const entry = layout.place<IP_ADAPTER_UNICAST_ADDRESS>();
   // The sockaddr sits directly after its entry; while measuring, both are null and only their
   // sizes count.
   SockaddrType* const stored = layout.place<SockaddrType>();
   if (entry)
   {
      new (entry) IP_ADAPTER_UNICAST_ADDRESS{};
      entry->Length = sizeof(IP_ADAPTER_UNICAST_ADDRESS);
      *new (stored) SockaddrType{} = address;
      entry->Address.lpSockaddr = reinterpret_cast<sockaddr*>(stored);
      entry->Address.iSockaddrLength = sizeof(SockaddrType);
   }
   return entry;
}

// Appends the adapter's unicast addresses of the family to its list.
void placeAddresses(BufferLayout& layout, const AdapterDescription& source, ULONG family,
                    IP_ADAPTER_ADDRESSES* adapter)
{
   // Points at the pointer to fill next; it is null while measuring, so append then does nothing.
   IP_ADAPTER_UNICAST_ADDRESS** link = adapter ? &adapter->FirstUnicastAddress : nullptr;
   const auto append = [&link](IP_ADAPTER_UNICAST_ADDRESS* entry) {
      if (link)
      {
         *link = entry;
         link = &entry->Next;
      }
   };
   // AF_INET6 skips the IPv4 addresses and AF_INET skips the IPv6 ones; AF_UNSPEC gives both, IPv4
   // first.
   if (family != AF_INET6)
   {
      for (const in_addr& address : source.ipv4Addresses)
      {
         sockaddr_in v4{};
         v4.sin_family = AF_INET;
         v4.sin_addr = address;
         append(placeUnicast(layout, v4));
      }
   }
   if (family != AF_INET)
   {
      for (const in6_addr& address : source.ipv6Addresses)
      {
         sockaddr_in6 v6{};
         v6.sin6_family = AF_INET6;
         v6.sin6_addr = address;
         append(placeUnicast(layout, v6));
      }
   }
}

void describe(const AdapterDescription& source, IP_ADAPTER_ADDRESSES& adapter)
{
   adapter.Length = sizeof(IP_ADAPTER_ADDRESSES);
   adapter.IfIndex = source.ifIndex;
   const std::size_t length = std::min<std::size_t>(source.hardwareAddress.size(), MAX_ADAPTER_ADDRESS_LENGTH);
   std::copy_n(source.hardwareAddress.begin(), length, adapter.PhysicalAddress);
   adapter.PhysicalAddressLength = static_cast<DWORD>(length);
   // The flags follow which address lists are non-empty, whatever family was requested.
   adapter.Flags = (source.ipv4Addresses.empty() ? 0 : IP_ADAPTER_IPV4_ENABLED) |
                   (source.ipv6Addresses.empty() ? 0 : IP_ADAPTER_IPV6_ENABLED);
   adapter.IfType = source.ifType;
   adapter.OperStatus = source.operational ? IfOperStatusUp : IfOperStatusDown;
}

// Lays the list out at base (or only measures it when base is null); returns the bytes used.
std::size_t layOut(const std::vector<AdapterDescription>& adapters, ULONG family, ULONG flags, unsigned char* base)
{
   BufferLayout layout(base);
   // Holds each record's address (all null while measuring) so that the second loop can chain each
   // Next to the following record.
   std::vector<IP_ADAPTER_ADDRESSES*> placed;
   for (std::size_t i = 0; i < adapters.size(); ++i)
   {
      IP_ADAPTER_ADDRESSES* const adapter = layout.place<IP_ADAPTER_ADDRESSES>();
      if (adapter)
      {
         new (adapter) IP_ADAPTER_ADDRESSES{};
         describe(adapters[i], *adapter);
      }
      placed.push_back(adapter);
   }
   for (std::size_t i = 0; i < adapters.size(); ++i)
   {
      IP_ADAPTER_ADDRESSES* const adapter = placed[i];
      char* const name = layout.placeText(adapters[i].name);
      // GAA_FLAG_SKIP_UNICAST leaves FirstUnicastAddress null, and it shrinks the measured size
      // too, because both passes see the same flags.
      if (!(flags & GAA_FLAG_SKIP_UNICAST))
      {
         placeAddresses(layout, adapters[i], family, adapter);
      }
      if (adapter)
      {
         adapter->AdapterName = name;
         adapter->Next = i + 1 < placed.size() ? placed[i + 1] : nullptr;
      }
   }
   return layout.used();
}
}  // namespace

ULONG GetAdaptersAddresses(ULONG family, ULONG flags, void*, IP_ADAPTER_ADDRESSES* buffer, ULONG* size)
{
   // Returns at once, leaving *size and the buffer untouched.
   if (!size || (family != AF_INET && family != AF_INET6 && family != AF_UNSPEC))
   {
      return kInvalidParameter;
   }
   // Read once per call, so both passes lay out the same list; the caller's next call reads again,
   // and a changed list can need a different size.
   std::vector<AdapterDescription> adapters = currentAdapterList();
   adapters.erase(std::remove_if(adapters.begin(), adapters.end(),
                                 [family](const AdapterDescription& adapter) { return !wanted(adapter, family); }),
                  adapters.end());
   if (adapters.empty())
   {
      return ERROR_NO_DATA;
   }
   const std::size_t needed = layOut(adapters, family, flags, nullptr);
   // With needed 600 and *size 400, *size becomes 600 and nothing is written; a null buffer gets
   // the same answer whatever *size says.
   if (!buffer || *size < needed)
   {
      *size = static_cast<ULONG>(needed);
      return ERROR_BUFFER_OVERFLOW;
   }
   layOut(adapters, family, flags, reinterpret_cast<unsigned char*>(buffer));
   return NO_ERROR;
}
