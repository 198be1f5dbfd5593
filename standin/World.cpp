// The pixel buffers the host hands to effects.
#include "Host.h"

namespace standin {

World::World(A_long width, A_long height, int bits_per_channel) : bits(bits_per_channel) {
  const int bytes_per_pixel = bits == 32 ? 16 : bits == 16 ? 8 : 4;
  def.width = width;
  def.height = height;
  // Rows are packed without padding: 64 pixels at 16 bits make 512 bytes.
  def.rowbytes = width * bytes_per_pixel;
  def.extent_hint = {0, 0, width, height};
  def.world_flags = bits == 32 ? PF_WorldFlag_FLOAT : bits == 16 ? PF_WorldFlag_DEEP : 0;
  pixels.assign(size_t(def.rowbytes) * size_t(height), 0);
  // Taken after the assign, since resizing the vector can move its storage.
  def.data = pixels.data();
}

void World::Fill(uint32_t seed) {
  // The + 1 starts seed 0 at 1; from zero the xorshift would yield only zeros.
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& byte : pixels) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = uint8_t(x);
  }
}

// Compares float pixels as bytes, so identical NaNs match but 0.0 and -0.0 differ.
bool World::SameAs(const World& other) const {
  return def.width == other.def.width && def.height == other.def.height && bits == other.bits &&
         pixels == other.pixels;
}

}  // namespace standin
