// The envelope of every WebSocket message in both directions, and the reader
// of the JSON records that clients and the platform send.
//
// Thread-safety: plain records and pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "servers/common/fieldreader.h"

namespace baloot::insecureframe::message {

struct BaseMsg {
  std::string Msg;   // message name ("ping", "login", "Frame_Sit", ...)
  std::string Data;  // payload, as a rule the JSON text of the message's record
};

// {"Msg":...,"Data":...}, both keys always, in that order.
std::string Marshal(const BaseMsg& m);
std::string Marshal(std::string_view msg, std::string_view data);

// The same envelope written in pieces, for a Data made of parts that are
// escaped once and sent in several envelopes: EnvelopeHead(msg), then each
// part through AppendEscaped, then kEnvelopeEnd. The bytes are Marshal's as
// long as no part splits a multi-byte character.
std::string EnvelopeHead(std::string_view msg);
void AppendEscaped(std::string& out, std::string_view s);
inline constexpr std::string_view kEnvelopeEnd = "\"}";

// Reads one frame. Keys match the field names without regard to case,
// unknown keys are ignored, a missing key or null leaves the field empty; a
// frame that is not a JSON object, or either key of a kind other than a
// string, gives none. When both fields come out empty the whole frame
// becomes Data.
std::optional<BaseMsg> Unmarshal(std::string_view frame);

// The one JSON-to-record reader (see servers/common/fieldreader.h): its
// key lookup, the reader of a record's fields and the whole-text decoder.
using common::DecodeRecord;
using common::FieldReader;
using common::FindKey;
using common::ReadRules;

}  // namespace baloot::insecureframe::message
