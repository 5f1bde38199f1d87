#include "protocol/delta.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace proto::delta {

namespace {

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~";

// Digit value of each byte, or -1 for a byte that ends an integer.
struct DigitTable {
  int8_t value[256];
  constexpr DigitTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kDigits[i])] = static_cast<int8_t>(i);
  }
};
constexpr DigitTable kDigitValue;

void putInt(std::string& out, uint64_t v) {
  char buf[12];
  int n = 0;
  do {
    buf[n++] = kDigits[v & 63];
    v >>= 6;
  } while (v != 0);
  while (n > 0) out += buf[--n];
}

int intLength(uint64_t v) {
  int n = 1;
  while (v >= 64) {
    v >>= 6;
    ++n;
  }
  return n;
}

// Reads one integer at p. Fails on no digits or on a value past 2^64.
bool getInt(const char*& p, const char* end, uint64_t& out) {
  uint64_t v = 0;
  const char* start = p;
  while (p < end) {
    const int d = kDigitValue.value[static_cast<unsigned char>(*p)];
    if (d < 0) break;
    if (v > (std::numeric_limits<uint64_t>::max() >> 6)) return false;
    v = (v << 6) | static_cast<uint64_t>(d);
    ++p;
  }
  out = v;
  return p != start;
}

uint32_t loadBE32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

uint32_t checksum(std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  // Four running sums let the compiler keep the loop free of carried dependencies.
  uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  while (n >= 16) {
    s0 += loadBE32(p);
    s1 += loadBE32(p + 4);
    s2 += loadBE32(p + 8);
    s3 += loadBE32(p + 12);
    p += 16;
    n -= 16;
  }
  uint32_t sum = s0 + s1 + s2 + s3;
  while (n >= 4) {
    sum += loadBE32(p);
    p += 4;
    n -= 4;
  }
  if (n > 0) {
    unsigned char tail[4] = {0, 0, 0, 0};
    std::memcpy(tail, p, n);
    sum += loadBE32(tail);
  }
  return sum;
}

bool applyTo(std::string_view source, std::string_view delta, std::string& out, const char** error,
             size_t maxOutput) {
  auto refuse = [&](const char* why) {
    *error = why;
    return false;
  };
  const char* p = delta.data();
  const char* const end = p + delta.size();
  out.clear();

  uint64_t limit = 0;
  if (!getInt(p, end, limit)) return refuse("missing target length");
  if (p == end || *p != '\n') return refuse("malformed length line");
  ++p;
  if (limit > maxOutput) return refuse("target length over the limit");

  out.reserve(static_cast<size_t>(limit));
  while (p < end) {
    uint64_t count = 0;
    if (!getInt(p, end, count)) return refuse("command without a count");
    if (p == end) return refuse("delta ends inside a command");
    const uint64_t room = limit - out.size();
    switch (*p++) {
      case '@': {
        uint64_t offset = 0;
        if (!getInt(p, end, offset)) return refuse("copy without an offset");
        if (p == end || *p != ',') return refuse("malformed copy command");
        ++p;
        if (count > room) return refuse("copy past the target length");
        if (offset > source.size() || count > source.size() - offset) return refuse("copy outside the source");
        out.append(source.data() + offset, static_cast<size_t>(count));
        break;
      }
      case ':': {
        if (count > room) return refuse("insert past the target length");
        if (count > static_cast<uint64_t>(end - p)) return refuse("insert past the end of the delta");
        out.append(p, static_cast<size_t>(count));
        p += count;
        break;
      }
      case ';': {
        if (p != end) return refuse("bytes after the end command");
        if (out.size() != limit) return refuse("target shorter than its length");
        if (count != checksum(out)) return refuse("checksum mismatch");
        return true;
      }
      default: return refuse("unknown command");
    }
  }
  return refuse("delta ends before the end command");
}

ApplyResult apply(std::string_view source, std::string_view delta, size_t maxOutput) {
  ApplyResult r;
  const char* why = nullptr;
  if (applyTo(source, delta, r.output, &why, maxOutput)) {
    r.ok = true;
  } else {
    r.output.clear();
    r.error = why;
  }
  return r;
}

namespace {

constexpr size_t kBlock = 16;
// How many earlier source blocks with the same hash we are willing to try.
constexpr int kMaxChain = 64;

// A rolling hash over a kBlock-byte window: a is the plain byte sum and b the
// sum weighted by distance from the window's end, both kept to 16 bits.
struct Rolling {
  uint32_t a = 0, b = 0;

  void init(const unsigned char* p) {
    a = b = 0;
    for (size_t i = 0; i < kBlock; ++i) {
      a += p[i];
      b += static_cast<uint32_t>(kBlock - i) * p[i];
    }
    a &= 0xffff;
    b &= 0xffff;
  }
  // Slides the window one byte: out leaves at the front, in joins at the back.
  void roll(unsigned char out, unsigned char in) {
    a = (a - out + in) & 0xffff;
    b = (b - static_cast<uint32_t>(kBlock) * out + a) & 0xffff;
  }
  uint32_t value() const { return a | (b << 16); }
};

uint32_t hashBlock(const unsigned char* p) {
  Rolling r;
  r.init(p);
  return r.value();
}

void putInsert(std::string& out, const char* data, size_t n) {
  if (n == 0) return;
  putInt(out, n);
  out += ':';
  out.append(data, n);
}

}  // namespace

std::string create(std::string_view source, std::string_view target) {
  std::string out;
  putInt(out, target.size());
  out += '\n';

  const auto* src = reinterpret_cast<const unsigned char*>(source.data());
  const auto* tgt = reinterpret_cast<const unsigned char*>(target.data());
  const size_t srcLen = source.size();
  const size_t tgtLen = target.size();

  if (tgtLen <= kBlock || srcLen < kBlock) {
    putInsert(out, target.data(), tgtLen);
    putInt(out, checksum(target));
    out += ';';
    return out;
  }

  // Index every whole block of the source; chains run from later to earlier blocks.
  const size_t blocks = srcLen / kBlock;
  size_t buckets = 1;
  while (buckets < blocks) buckets <<= 1;
  std::vector<int64_t> head(buckets, -1);
  std::vector<int64_t> next(blocks, -1);
  for (size_t i = 0; i < blocks; ++i) {
    const size_t h = hashBlock(src + i * kBlock) & (buckets - 1);
    next[i] = head[h];
    head[h] = static_cast<int64_t>(i);
  }

  size_t base = 0;  // first target byte not yet written to the delta
  while (base + kBlock <= tgtLen) {
    Rolling hash;
    hash.init(tgt + base);
    size_t i = 0;  // window start, relative to base
    bool matched = false;
    for (;;) {
      const size_t pos = base + i;
      size_t bestLen = 0, bestSrc = 0, bestBack = 0;
      long bestGain = 0;
      int tries = 0;
      for (int64_t blk = head[hash.value() & (buckets - 1)]; blk >= 0 && tries < kMaxChain;
           blk = next[static_cast<size_t>(blk)], ++tries) {
        const size_t s = static_cast<size_t>(blk) * kBlock;
        size_t fwd = 0;
        const size_t fwdMax = std::min(srcLen - s, tgtLen - pos);
        while (fwd < fwdMax && src[s + fwd] == tgt[pos + fwd]) ++fwd;
        if (fwd < kBlock) continue;  // a hash collision, or too short to be worth it
        size_t back = 0;
        while (back < i && back < s && src[s - back - 1] == tgt[pos - back - 1]) ++back;
        const size_t len = fwd + back;
        const size_t from = s - back;
        // Bytes saved: the copied length minus what the copy command and the
        // insert command for the bytes before it cost.
        const size_t literal = i - back;
        long cost = intLength(len) + intLength(from) + 2;
        if (literal > 0) cost += intLength(literal) + 1;
        const long gain = static_cast<long>(len) - cost;
        if (gain > bestGain) {
          bestGain = gain;
          bestLen = len;
          bestSrc = from;
          bestBack = back;
        }
      }
      if (bestLen > 0) {
        const size_t literal = i - bestBack;
        putInsert(out, target.data() + base, literal);
        putInt(out, bestLen);
        out += '@';
        putInt(out, bestSrc);
        out += ',';
        base += literal + bestLen;
        matched = true;
        break;
      }
      if (pos + kBlock >= tgtLen) break;
      hash.roll(tgt[pos], tgt[pos + kBlock]);
      ++i;
    }
    if (!matched) break;
  }
  putInsert(out, target.data() + base, tgtLen - base);
  putInt(out, checksum(target));
  out += ';';
  return out;
}

void Builder::copy(size_t sourceOffset, size_t length) {
  if (length == 0) return;
  if (copyLength_ > 0 && copyFrom_ + copyLength_ == sourceOffset) {
    copyLength_ += length;
    return;
  }
  flushCopy();
  copyFrom_ = sourceOffset;
  copyLength_ = length;
}

void Builder::insert(std::string_view bytes) {
  if (bytes.empty()) return;
  flushCopy();
  putInsert(commands_, bytes.data(), bytes.size());
}

void Builder::edit(size_t sourceOffset, std::string_view before, std::string_view after) {
  const size_t most = std::min(before.size(), after.size());
  size_t head = 0;
  while (head < most && before[head] == after[head]) ++head;
  size_t tail = 0;
  while (tail < most - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
  copy(sourceOffset, head);
  insert(after.substr(head, after.size() - head - tail));
  copy(sourceOffset + before.size() - tail, tail);
}

void Builder::flushCopy() {
  if (copyLength_ == 0) return;
  putInt(commands_, copyLength_);
  commands_ += '@';
  putInt(commands_, copyFrom_);
  commands_ += ',';
  copyLength_ = 0;
}

std::string Builder::finish(std::string_view target) {
  flushCopy();
  std::string out;
  out.reserve(commands_.size() + 24);
  putInt(out, target.size());
  out += '\n';
  out += commands_;
  putInt(out, checksum(target));
  out += ';';
  commands_.clear();
  return out;
}

}  // namespace proto::delta
