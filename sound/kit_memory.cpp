// The kit's allocator and virtual DMA service.
//
// The sound module computes paragraph numbers and DMA addresses from the
// blocks it gets, so every block has a real-mode address: blocks are laid out
// first-fit in a 512 KiB heap of linear addresses 0x20000 to 0xA0000, each in
// a paragraph-aligned span whose first 8 bytes stand for the heap's header
// (so a block never starts on a paragraph boundary, as on the old machines).
// The bytes themselves live in ordinary host memory; the kit maps addresses
// back to them where the mixer is handed an address instead of a pointer.
// There is no paging, so a locked area's physical address is its linear one.
#include <cstdlib>
#include <cstring>

#include "sound/kit_internal.h"

namespace kit {
namespace {
constexpr std::uint32_t kHeader = 8;
constexpr std::uint32_t kParagraph = 16;
std::uint32_t round_up(std::uint32_t v) { return (v + kParagraph - 1) / kParagraph * kParagraph; }
}  // namespace

Heap::~Heap() { reset(); }

void* Heap::allocate(std::uint32_t size) {
  if (size == 0 || size > kEnd - kStart - kHeader) return nullptr;
  const std::uint32_t span = round_up(size + kHeader);
  std::lock_guard lock(mutex_);
  std::uint32_t at = kStart;
  for (const auto& [start, block] : by_span_) {
    if (start - at >= span) break;
    at = block.span_start + block.span_bytes;
  }
  if (at > kEnd || kEnd - at < span) return nullptr;
  auto* host = static_cast<std::uint8_t*>(std::malloc(size));
  if (host == nullptr) return nullptr;
  Block b;
  b.span_start = at;
  b.span_bytes = span;
  b.linear = at + kHeader;
  b.size = size;
  b.host = host;
  by_span_[at] = b;
  by_host_[host] = at;
  return host;
}

void Heap::release(void* block) {
  std::lock_guard lock(mutex_);
  const auto it = by_host_.find(static_cast<const std::uint8_t*>(block));
  if (it == by_host_.end()) return;  // not ours, or already given back
  std::free(by_span_.at(it->second).host);
  by_span_.erase(it->second);
  by_host_.erase(it);
}

const Heap::Block* Heap::block_holding(const void* byte) const {
  const auto* p = static_cast<const std::uint8_t*>(byte);
  auto it = by_host_.upper_bound(p);
  if (it == by_host_.begin()) return nullptr;
  --it;
  const Block& b = by_span_.at(it->second);
  if (p >= b.host + b.size) return nullptr;
  return &b;
}

RealAddress Heap::real_address(const void* byte) const {
  std::lock_guard lock(mutex_);
  const Block* b = block_holding(byte);
  if (b == nullptr) return {0, 0};
  const std::uint32_t linear =
      b->linear + static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(byte) - b->host);
  return {static_cast<std::uint16_t>(linear >> 4), static_cast<std::uint16_t>(linear & 15)};
}

std::uint8_t* Heap::resolve(std::uint32_t linear, std::uint32_t size) const {
  std::lock_guard lock(mutex_);
  auto it = by_span_.upper_bound(linear);
  if (it == by_span_.begin()) return nullptr;
  --it;
  const Block& b = it->second;
  if (linear < b.linear || size > b.size || linear - b.linear > b.size - size) return nullptr;
  return b.host + (linear - b.linear);
}

std::size_t Heap::free_bytes() const {
  std::lock_guard lock(mutex_);
  std::size_t used = 0;
  for (const auto& [start, block] : by_span_) used += block.span_bytes;
  return (kEnd - kStart) - used;
}

void Heap::reset() {
  std::lock_guard lock(mutex_);
  for (auto& [start, block] : by_span_) std::free(block.host);
  by_span_.clear();
  by_host_.clear();
}

RealAddress real_address(const void* byte) { return state().heap.real_address(byte); }

}  // namespace kit

void* D_malloc(std::uint32_t size) { return kit::state().heap.allocate(size); }

void D_free(void* block) { kit::state().heap.release(block); }

int vdsInit() { return 0; }

int vdsLockDMA(DDS* dds) {
  if (dds == nullptr) return -1;
  const std::uint32_t linear = static_cast<std::uint32_t>(dds->segment) * 16 + dds->offset;
  if (dds->size == 0 || kit::state().heap.resolve(linear, dds->size) == nullptr) return -1;
  static std::atomic<std::uint16_t> next_lock{1};
  dds->address = linear;
  dds->ID = next_lock++;
  return 0;
}
