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
// No leading '?'. An option named like the client-id key is left out so that
// the query carries exactly one client id.
std::string buildRoomQuery(const Value& options, std::string_view clientId);
std::string encodeQuery(const QueryPairs& pairs);
// nullopt when any escape is malformed. One leading '?' is skipped, empty
// pairs are ignored and a pair without '=' has an empty value.
std::optional<QueryPairs> decodeQuery(std::string_view query);

}  // namespace proto
