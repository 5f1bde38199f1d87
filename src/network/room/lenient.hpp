#pragma once
// Second reading of frames the strict decoder refused. Servers of this protocol
// differ in small ways (counts sent as floats, extra elements in error frames);
// where a frame still carries its meaning we take it rather than drop it.
#include <optional>
#include <string>
#include <string_view>

#include "protocol/frames.hpp"

namespace room::lenient {

// [20, requestId, rooms]: rooms without a text id are skipped; counts may be any
// number (clamped, NaN as 0); metadata that is not a map reads as empty.
std::optional<proto::RoomListFrame> roomList(std::string_view bytes);
// [11, ..., message]: the last element, when it is text.
std::optional<std::string> errorMessage(std::string_view bytes);

}  // namespace room::lenient
