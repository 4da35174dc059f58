/* Which network peers an address from outside (an ad's picture, a tracking
 * pixel) may reach: the open web only. Loopback, link-local, private,
 * shared, multicast and reserved addresses lead into this machine or its
 * local network, where a forged request could reach services that trust
 * their neighbours. The check looks at the socket address libcurl is about
 * to connect to, so whatever form the host took in the address (decimal,
 * octal or hexadecimal numbers, a short dotted form, a name that resolves
 * there, an IPv4 address inside IPv6) it sees the address itself. */
#include "http-agent-private.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

struct Range4 {
  guint32 network;
  int bits;
};

/* Blocks of IPv4 addresses that are not the open web. */
constexpr Range4 kLocal4[] = {
    {0x00000000u, 8},  /* "this network", 0.0.0.0 included */
    {0x0a000000u, 8},  /* private */
    {0x64400000u, 10}, /* shared address space of carrier NAT */
    {0x7f000000u, 8},  /* loopback */
    {0xa9fe0000u, 16}, /* link-local */
    {0xac100000u, 12}, /* private */
    {0xc0000000u, 24}, /* protocol assignments */
    {0xc0a80000u, 16}, /* private */
    {0xc6120000u, 15}, /* benchmarking */
    {0xe0000000u, 4},  /* multicast */
    {0xf0000000u, 4},  /* reserved, and the broadcast address */
};

bool
ipv4_is_public (guint32 address)
{
  for (const Range4 &r : kLocal4) {
    guint32 mask = ~0u << (32 - r.bits);
    if ((address & mask) == r.network)
      return false;
  }
  return true;
}

guint32
read_ipv4 (const guint8 *bytes)
{
  return (guint32 (bytes[0]) << 24) | (guint32 (bytes[1]) << 16) | (guint32 (bytes[2]) << 8) |
         guint32 (bytes[3]);
}

bool
all_zero (const guint8 *bytes, gsize n)
{
  for (gsize i = 0; i < n; i++)
    if (bytes[i] != 0)
      return false;
  return true;
}

bool
ipv6_is_public (const guint8 *a)
{
  static const guint8 kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static const guint8 kNat64[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};

  /* IPv4 carried in IPv6 is judged as the IPv4 address it reaches:
   * mapped (::ffff:a.b.c.d), the old compatible form (::a.b.c.d, which
   * also covers :: and ::1), the NAT64 prefix and 6to4 (2002:aabb:ccdd::). */
  if (memcmp (a, kMapped, 12) == 0 || all_zero (a, 12) || memcmp (a, kNat64, 12) == 0)
    return ipv4_is_public (read_ipv4 (a + 12));
  if (a[0] == 0x20 && a[1] == 0x02)
    return ipv4_is_public (read_ipv4 (a + 2));

  if ((a[0] & 0xfe) == 0xfc)                    /* unique local, fc00::/7 */
    return false;
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80)    /* link-local, fe80::/10 */
    return false;
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0)    /* old site-local, fec0::/10 */
    return false;
  if (a[0] == 0xff)                             /* multicast */
    return false;
  return true;
}

} // namespace

extern "C" {

gboolean
http_agent_address_is_public (const struct sockaddr *address, gsize length)
{
  if (!address || length < sizeof (sa_family_t))
    return FALSE;
  if (address->sa_family == AF_INET && length >= sizeof (sockaddr_in)) {
    sockaddr_in in;
    memcpy (&in, address, sizeof in);
    return ipv4_is_public (ntohl (in.sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6 && length >= sizeof (sockaddr_in6)) {
    sockaddr_in6 in6;
    memcpy (&in6, address, sizeof in6);
    return ipv6_is_public (in6.sin6_addr.s6_addr);
  }
  /* Anything else (a local socket, an unknown family) is not the web. */
  return FALSE;
}

} // extern "C"
