#pragma once
// The room connection's query string: key=value pairs joined by '&', each key
// and value percent-encoded so no option text can add or change another option.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/value.hpp"

namespace proto {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Text form of an option value in a query: text as is, integers in decimal,
// booleans "True"/"False".
std::string queryText(const Value& v);

std::string percentEncode(std::string_view s);          // RFC 3986 unreserved kept
std::optional<std::string> percentDecode(std::string_view s);  // nullopt on a bad escape

// Options (a map) in insertion order, then the client id under kClientIdKey.
std::string buildRoomQuery(const Value& options, std::string_view clientId);
std::string encodeQuery(const QueryPairs& pairs);
// nullopt when any escape is malformed.
std::optional<QueryPairs> decodeQuery(std::string_view query);

}  // namespace proto
