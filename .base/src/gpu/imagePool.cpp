/*
 * Keeps GPU images in slots counted by use, hands out a free image of the same width, height and
 * format before making a new one, and frees memory only when the device budget (or the fallback
 * cap from budgetFigures) would be exceeded. acquireRef drives the whole path: reuse, then reclaim
 * callbacks that make held images free, then spilling of images whose only use is a pin, then
 * destroying the largest free images, and creating last with one retry after freeing every free
 * image. Slots, pins, reclaim offers and byte counts share mutex_. Callbacks and image destruction
 * run with the mutex released, so each step looks its state up again by image pointer or id after
 * relocking.
 */
#include "gpu/imagePool.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "common/error.h"
#include "common/format.h"
#include "common/log.h"
#include "gpu/image.h"

namespace kelvo {

namespace {

// Returns 0 when sysconf cannot report either figure, which budgetFigures treats as no fallback
// cap. Example: 4,000,000 pages of 4096 bytes give 8,192,000,000 bytes.
uint64_t halfPhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2;
}

// Whether `need` more bytes stay within the budget (always, without one).
bool fitsBudget(const GpuMemoryInfo& memory, uint64_t need) {
  return !memory.known || memory.budget == 0 || memory.usage + need <= memory.budget;
}

}  // namespace

ImagePool::ImagePool(GpuContext& context) : context_(context), fallbackBudget_(halfPhysicalMemory()) {}

ImagePool::~ImagePool() {
  // The context has waited for the device to be idle.
  reclaims_.clear();
  pins_.clear();
  // Pins and reclaim offers only point at images, so they go first; destroying the slots destroys
  // every image still held, used or free.
  slots_.clear();
}

void ImagePool::setFallbackBudget(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  fallbackBudget_ = bytes;
}

uint64_t ImagePool::fallbackBudget() const {
  std::lock_guard lock(mutex_);
  return fallbackBudget_;
}

// Both seams are set before the pool is shared between threads.
void ImagePool::setMemoryInfoSource(MemoryInfoFn source) { memoryInfoSource_ = std::move(source); }

void ImagePool::setImageFactory(CreateImageFn factory) { imageFactory_ = std::move(factory); }

std::vector<ImagePool::SlotInfo> ImagePool::slots() const {
  std::lock_guard lock(mutex_);
  std::vector<SlotInfo> result;
  for (const Slot& slot : slots_) {
    result.push_back({slot.image->width(), slot.image->height(), slot.image->format(), slot.uses});
  }
  return result;
}

uint64_t ImagePool::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

uint64_t ImagePool::peakBytes() const {
  std::lock_guard lock(mutex_);
  return peakBytes_;
}

void ImagePool::resetPeak() {
  std::lock_guard lock(mutex_);
  peakBytes_ = 0;
}

// Linear search by address; null for an image this pool does not hold. Callers hold mutex_.
ImagePool::Slot* ImagePool::findSlot(const Image* image) {
  for (Slot& slot : slots_) {
    if (slot.image.get() == image) return &slot;
  }
  return nullptr;
}

// Takes the first free slot of exactly this shape and sets its uses to 1, the use that
// ImageRef(pool, image) adopts without another retain.
Image* ImagePool::reuse(int width, int height, VkFormat format) {
  for (Slot& slot : slots_) {
    if (slot.uses == 0 && slot.image->width() == width && slot.image->height() == height &&
        slot.image->format() == format) {
      slot.uses = 1;
      return slot.image.get();
    }
  }
  return nullptr;
}

GpuMemoryInfo ImagePool::deviceMemory() const {
  return memoryInfoSource_ ? memoryInfoSource_() : context_.memoryInfo();
}

GpuMemoryInfo ImagePool::budgetFigures() const {
  GpuMemoryInfo info = deviceMemory();
  // Without a device budget nothing would ever be freed (some drivers never fail an
  // allocation): count the pool's own bytes against the fallback cap.
  if (!info.known && fallbackBudget_ > 0) {
    info.usage = bytes_;
    // Nor can the pool hold more than the device heap, however much memory the host has.
    info.budget = info.heapSize > 0 ? std::min(fallbackBudget_, info.heapSize) : fallbackBudget_;
    info.known = true;
  }
  return info;
}

ImageRef ImagePool::acquireRef(const std::string& name, int width, int height, VkFormat format) {
  // Checked before the lock is taken, so an invalid size changes no pool state.
  if (width <= 0 || height <= 0) throw error_t("ImagePool::acquire invalid size");
  std::unique_lock lock(mutex_);
  // A free image of the same shape costs no new memory, so no budget check runs on this path.
  if (Image* image = reuse(width, height, format)) return named(ImageRef(this, image), name);
  const uint64_t need = imageBytes(width, height, format);

  reclaimFor(need, lock);
  // A reclaimed image of this shape serves at once instead of being destroyed below.
  if (Image* image = reuse(width, height, format)) return named(ImageRef(this, image), name);
  // Each claimed pin is marked spilling, so while the callbacks run unlocked other acquisitions
  // cannot claim it again and unpin defers to finishSpill.
  std::vector<PendingSpill> spills = claimSolePins(need);
  std::exception_ptr spillFailure;
  if (!spills.empty()) {
    lock.unlock();
    // Every claimed spill runs even after one fails, since each must reach finishSpill; only the
    // first failure is kept to rethrow.
    for (PendingSpill& spill : spills) {
      try {
        spill.spill(*spill.image);
      } catch (...) {
        spill.failed = true;
        if (!spillFailure) spillFailure = std::current_exception();
      }
    }
    lock.lock();
    // Turns each successful spill's pin use into a free image, or completes an unpin that arrived
    // meanwhile.
    for (const PendingSpill& spill : spills) finishSpill(spill);
  }
  Detached detached = detachFor(need);
  // The slot count is captured under the lock because destroyDetached logs after the lock is
  // released.
  size_t slotCount = slots_.size();
  lock.unlock();
  destroyDetached(detached, slotCount);
  // Rethrown only after the detached images are destroyed, so memory already freed stays freed.
  if (spillFailure) std::rethrow_exception(spillFailure);

  lock.lock();
  // Looked up again because the lock was released: another thread may have freed an image of this
  // shape.
  if (Image* image = reuse(width, height, format)) return named(ImageRef(this, image), name);
  std::unique_ptr<Image> image;
  try {
    image = createImage(width, height, format);
  } catch (...) {
    // Typically out of device memory: free everything unused and try once more.
    Detached all = detachAllFree();
    slotCount = slots_.size();
    lock.unlock();
    destroyDetached(all, slotCount);
    lock.lock();
    // A second creation failure propagates to the caller; the unique_lock releases the mutex as it
    // unwinds.
    image = createImage(width, height, format);
  }
  Image* created = image.get();
  // peakBytes_ is sampled only here, where holdings grow; the new slot's single use is the one the
  // returned ImageRef adopts.
  bytes_ += created->bytes();
  peakBytes_ = std::max(peakBytes_, bytes_);
  slots_.push_back({std::move(image), 1});
  logPool("create", width, height, format, slots_.size());
  return named(ImageRef(this, created), name);
}

ImageRef ImagePool::named(ImageRef image, const std::string& name) {
  image->setName(name);
  return image;
}

std::unique_ptr<Image> ImagePool::createImage(int width, int height, VkFormat format) {
  if (imageFactory_) return imageFactory_(context_, width, height, format);
  return std::make_unique<Image>(context_, width, height, format);
}

// Bytes of images with no uses: what can be freed without asking any holder. Callers hold mutex_.
uint64_t ImagePool::freeBytes() const {
  uint64_t sum = 0;
  for (const Slot& slot : slots_) {
    if (slot.uses == 0) sum += slot.image->bytes();
  }
  return sum;
}

// Chooses among offers made on the calling thread, not yet tried in this reclaim, whose image is
// still pooled and in use (a free image needs no callback). The smallest lastUse wins, so the
// offer least recently made or touched goes first.
ImagePool::Reclaim* ImagePool::oldestReclaim(const std::vector<uint64_t>& tried) {
  const std::thread::id thread = std::this_thread::get_id();
  Reclaim* oldest = nullptr;
  for (Reclaim& offer : reclaims_) {
    if (offer.thread != thread || std::find(tried.begin(), tried.end(), offer.id) != tried.end()) continue;
    const Slot* slot = findSlot(offer.image);
    if (!slot || slot->uses == 0) continue;
    if (!oldest || offer.lastUse < oldest->lastUse) oldest = &offer;
  }
  return oldest;
}

// Runs reclaim callbacks, oldest first, until the free images cover the excess or no
// offer is left to try. Called and returns with the lock held; each callback runs
// with it released, because it gives its references back through the pool.
void ImagePool::reclaimFor(uint64_t need, std::unique_lock<std::mutex>& lock) {
  const GpuMemoryInfo memory = budgetFigures();
  if (reclaims_.empty() || fitsBudget(memory, need)) return;
  // Cannot wrap: fitsBudget failing means a known, nonzero budget below usage plus need. Example:
  // budget 100, usage 90, need 30 give 20; with free images of 8 and 15, freeBytes is 23 and no
  // callback runs.
  const uint64_t excess = memory.usage + need - memory.budget;
  std::vector<uint64_t> tried;
  // Recounted after each callback, because the holder's released references free slots.
  while (freeBytes() < excess) {
    Reclaim* offer = oldestReclaim(tried);
    if (!offer) break;
    tried.push_back(offer->id);
    // Copied because offer points into reclaims_, which other threads may change while the lock is
    // released; the offer is found again by id afterwards.
    const ReclaimFn reclaim = offer->reclaim;
    lock.unlock();
    bool released = false;
    try {
      released = reclaim();
    } catch (...) {
      // A holder that failed to let go keeps its image; the budget is then exceeded.
      released = false;
    }
    lock.lock();
    // A declining offer stays for later acquisitions; its id in tried keeps this loop from asking
    // it twice.
    if (released) std::erase_if(reclaims_, [&](const Reclaim& r) { return r.id == tried.back(); });
  }
}

// Returns 0 for an image the pool does not hold. The offer takes the next useClock_ value, making
// it the newest, and records the offering thread, the only one whose acquisitions will run its
// callback.
uint64_t ImagePool::offerReclaim(Image* image, ReclaimFn reclaim) {
  std::lock_guard lock(mutex_);
  if (!findSlot(image)) return 0;
  const uint64_t id = nextReclaimId_++;
  reclaims_.push_back({std::move(reclaim), image, id, ++useClock_, std::this_thread::get_id()});
  return id;
}

void ImagePool::touchReclaim(uint64_t id) {
  std::lock_guard lock(mutex_);
  for (Reclaim& offer : reclaims_) {
    // Bumping useClock_ moves the offer to the back of the reclaim order; an unknown id changes
    // nothing.
    if (offer.id == id) offer.lastUse = ++useClock_;
  }
}

void ImagePool::withdrawReclaim(uint64_t id) {
  if (id == 0) return;
  std::lock_guard lock(mutex_);
  std::erase_if(reclaims_, [id](const Reclaim& offer) { return offer.id == id; });
}

// Example: excess 20 with 5 free bytes: pins of 12 and 9 whose images carry only the pin's use are
// claimed largest first, reaching 17 and then 26. An image with any other use is skipped, since
// spilling it would not free it.
std::vector<ImagePool::PendingSpill> ImagePool::claimSolePins(uint64_t need) {
  std::vector<PendingSpill> claimed;
  const GpuMemoryInfo memory = budgetFigures();
  if (fitsBudget(memory, need)) return claimed;
  const uint64_t excess = memory.usage + need - memory.budget;
  uint64_t sum = freeBytes();
  while (sum < excess) {
    Pin* best = nullptr;
    for (Pin& pin : pins_) {
      if (pin.spilling) continue;
      const Slot* slot = findSlot(pin.image);
      if (!slot || slot->uses != 1) continue;
      if (!best || pin.image->bytes() > best->image->bytes()) best = &pin;
    }
    if (!best) break;
    best->spilling = true;
    // The callback is copied into the pending entry so it can run after the lock is released.
    claimed.push_back({best->spill, best->image, best->id, false});
    sum += best->image->bytes();
  }
  return claimed;
}

void ImagePool::finishSpill(const PendingSpill& spill) {
  // Found again by id because pins_ may have changed while the lock was released; nothing happens
  // when no pin has the id.
  auto pin = pins_.begin();
  while (pin != pins_.end() && pin->id != spill.id) ++pin;
  if (pin == pins_.end()) return;
  pin->spilling = false;
  Slot* slot = findSlot(pin->image);
  // unpin arrived during the spill and left its work here: drop the pin's use and the pin.
  if (pin->unpinRequested) {
    if (slot && slot->uses > 0) --slot->uses;
    pins_.erase(pin);
    return;
  }
  // Only a successful spill of an image still used by the pin alone frees it; after a failure, or
  // a retain made meanwhile, the pin and its use stay.
  if (slot && !spill.failed && slot->uses == 1) {
    slot->uses = 0;
    const Image& image = *slot->image;
    pins_.erase(pin);
    logPool("evict", image.width(), image.height(), image.format(), slots_.size());
  }
}

ImagePool::Detached::value_type ImagePool::takeSlot(size_t index) {
  // Moved out before the slot is erased so the caller owns and later destroys it. Only free slots
  // are taken and each pin holds a use, so no pin points at a taken image.
  std::unique_ptr<Image> image = std::move(slots_[index].image);
  slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(index));
  // A later image may be made at the same address: offers end with their image.
  std::erase_if(reclaims_, [&](const Reclaim& offer) { return offer.image == image.get(); });
  bytes_ -= image->bytes();
  return image;
}

ImagePool::Detached ImagePool::detachFor(uint64_t need) {
  Detached detached;
  const GpuMemoryInfo memory = budgetFigures();
  if (fitsBudget(memory, need)) return detached;
  // Example: usage 90, need 30, budget 100 with free images of 15 and 8: taking 15 leaves 75 and
  // 105 still exceeds 100; taking 8 leaves 67 and 97 fits.
  uint64_t usage = memory.usage;
  for (;;) {
    int largest = -1;
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].uses != 0) continue;
      if (largest < 0 || slots_[i].image->bytes() > slots_[largest].image->bytes()) {
        largest = static_cast<int>(i);
      }
    }
    if (largest < 0) break;
    detached.push_back(takeSlot(static_cast<size_t>(largest)));
    const uint64_t freed = detached.back()->bytes();
    // Clamped at 0 so the subtraction cannot wrap.
    usage = usage > freed ? usage - freed : 0;
    if (usage + need <= memory.budget) break;
  }
  return detached;
}

ImagePool::Detached ImagePool::detachAllFree() {
  Detached detached;
  // Walks backwards so erasing slot i leaves the unvisited lower indices in place.
  for (size_t i = slots_.size(); i-- > 0;) {
    if (slots_[i].uses == 0 && slots_[i].image) detached.push_back(takeSlot(i));
  }
  return detached;
}

// Runs without the lock: the shape is read before reset for the log, and slotCount is the count
// captured while locked.
void ImagePool::destroyDetached(Detached& images, size_t slotCount) {
  for (std::unique_ptr<Image>& image : images) {
    const int width = image->width();
    const int height = image->height();
    const VkFormat format = image->format();
    image.reset();
    logPool("discard", width, height, format, slotCount);
  }
  images.clear();
}

// False for an image this pool does not hold, which leaves an ImageRef empty.
bool ImagePool::retain(Image* image) {
  std::lock_guard lock(mutex_);
  Slot* slot = findSlot(image);
  if (!slot) return false;
  ++slot->uses;
  return true;
}

void ImagePool::release(Image* image) {
  std::lock_guard lock(mutex_);
  // An unknown image or a slot already at zero uses is ignored, so uses never go negative.
  if (Slot* slot = findSlot(image); slot && slot->uses > 0) --slot->uses;
}

uint64_t ImagePool::pin(Image* image, SpillFn spill) {
  std::lock_guard lock(mutex_);
  for (const Pin& pin : pins_) {
    if (pin.image == image) return pin.id;
  }
  Slot* slot = findSlot(image);
  if (!slot) return 0;
  // The pin counts as one use, so a pinned image is never free; only a spill through claimSolePins
  // lets its slot become free while pinned.
  ++slot->uses;
  const uint64_t id = nextPinId_++;
  pins_.push_back({std::move(spill), image, id, false, false});
  return id;
}

// Id 0 and unknown ids do nothing; during a spill only unpinRequested is set and finishSpill
// completes the unpin.
void ImagePool::unpin(uint64_t id) {
  if (id == 0) return;
  std::lock_guard lock(mutex_);
  for (auto pin = pins_.begin(); pin != pins_.end(); ++pin) {
    if (pin->id != id) continue;
    if (pin->spilling) {
      pin->unpinRequested = true;
      return;
    }
    if (Slot* slot = findSlot(pin->image); slot && slot->uses > 0) --slot->uses;
    pins_.erase(pin);
    return;
  }
}

// Adds a use that the returned ImageRef adopts; empty for id 0, an unknown id, or an image left
// without uses.
ImageRef ImagePool::retainPin(uint64_t id) {
  if (id == 0) return {};
  std::lock_guard lock(mutex_);
  for (const Pin& pin : pins_) {
    if (pin.id != id) continue;
    Slot* slot = findSlot(pin.image);
    if (!slot || slot->uses == 0) return {};
    ++slot->uses;
    return ImageRef(this, pin.image);
  }
  return {};
}

void ImagePool::logPool(const char* action, int width, int height, VkFormat format,
                        size_t slotCount) const {
  auto& log = log_file::global();
  // Below level 3 it returns before querying memory figures.
  if (log.level() < 3) return;
  const GpuMemoryInfo memory = deviceMemory();
  if (memory.known) {
    // Heap size minus usage, clamped at 0.
    const uint64_t free = memory.heapSize > memory.usage ? memory.heapSize - memory.usage : 0;
    // format_memsize keeps one per-thread buffer: copy the first figure out.
    const std::string used = format_memsize(memory.usage);
    log.message("[image-pool] %s %dx%d format=%d slots=%zu used=%s free=%s", action, width, height,
                static_cast<int>(format), slotCount, used.c_str(), format_memsize(free));
  } else {
    log.message("[image-pool] %s %dx%d format=%d slots=%zu total=%s", action, width, height,
                static_cast<int>(format), slotCount, format_memsize(memory.heapSize));
  }
}

}  // namespace kelvo
