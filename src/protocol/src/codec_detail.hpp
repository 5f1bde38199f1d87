#pragma once
// Shared by the value codec and the frame encoders, which write frames directly
// rather than building a Value first.
#include <string>
#include <string_view>

#include <msgpack.hpp>

#include "protocol/value.hpp"

namespace proto::detail {

struct StringSink {
  std::string* out;
  void write(const char* data, size_t n) { out->append(data, n); }
};
using PackerBase = msgpack::packer<StringSink>;

// msgpack-cxx's packer with access to the raw output, for the few encodings it
// does not write the way we need.
// The sink is a base placed first, so it exists before the packer refers to it.
struct SinkHolder {
  StringSink sink;
};
class Packer : private SinkHolder, public PackerBase {
 public:
  explicit Packer(std::string& out) : SinkHolder{StringSink{&out}}, PackerBase(sink) {}
  void raw(const char* data, size_t n) { sink.out->append(data, n); }
};

void encodeInto(Packer& pk, const Value& v);
void packStr(Packer& pk, std::string_view s);
void packBin(Packer& pk, std::string_view s);

}  // namespace proto::detail
