// ScriptObjects: the objects the host hands to scripts besides itself: collections of texts (a tag's
// values and keys, a message block's lines) and received xAP messages with their read operations.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vbs/HostObject.h"

namespace zn {

class XapMessage;

// A collection as scripts know it: Item(position from 1, or key ignoring case) as the default member,
// Count, and For Each over the values. Keys may be empty for a plain list.
std::shared_ptr<vbs::HostObject> MakeCollection(std::vector<std::pair<std::string, std::string>> keyedValues);

// A received message: MsgClass, MsgSource, MsgTarget, MsgUID, GetItem, MsgSection, msgCollection,
// CompareClass, CompareSource, CompareTarget and CompareAddress, as the message model answers them.
std::shared_ptr<vbs::HostObject> MakeMessageObject(const std::shared_ptr<const XapMessage>& message);

// The text of argument i for host methods: Null, Empty and an omitted argument are "".
std::string ArgText(const vbs::Args& a, std::size_t i);

}  // namespace zn
