/*
 * Builds the host objects handed to scripts: a read-only keyed collection of texts, and a wrapper
 * around one xAP message with its fields and comparison methods. Each method is a lambda that
 * captures a shared pointer to its data, so the data lives as long as a script holds the object.
 * msgCollection joins the two by turning the message lines of one section into a collection keyed
 * by the text before "=".
 */
#include "script/ScriptObjects.h"

#include <unordered_map>

#include "base/Text.h"
#include "vbs/Builtins.h"
#include "vbs/Error.h"
#include "xap/XapMessage.h"

namespace zn {

std::string ArgText(const vbs::Args& a, std::size_t i) {
    return vbs::ToText(vbs::Arg(a, i));
}

namespace {

struct CollectionData {
    std::vector<std::pair<std::string, std::string>> entries;
    std::unordered_map<std::string, std::size_t> byKey;  // lower-cased key -> position
};

}  // namespace

std::shared_ptr<vbs::HostObject> MakeCollection(
    std::vector<std::pair<std::string, std::string>> keyedValues) {
    auto data = std::make_shared<CollectionData>();
    data->entries = std::move(keyedValues);
    for (std::size_t i = 0; i < data->entries.size(); ++i)
        if (!data->entries[i].first.empty()) data->byKey.emplace(LCase(data->entries[i].first), i);

    auto c = std::make_shared<vbs::HostObject>("Collection");
    c->addMethod("Item", 1, 1, [data](const vbs::Args& a) {
        const vbs::Value index = vbs::Arg(a, 0);
        // A string index is looked up as a key, and an unknown key raises InvalidCall; any other
        // index is a position counted from 1.
        if (index.isString()) {
            const auto it = data->byKey.find(LCase(index.s));
            if (it == data->byKey.end()) vbs::Throw(vbs::err::InvalidCall);
            return vbs::Value::Str(data->entries[it->second].second);
        }
        const double position = vbs::ToDouble(index);
        // The range is checked on the double before conversion, so Item(0) or Item(Count + 1)
        // raise Subscript.
        if (position < 1 || position > static_cast<double>(data->entries.size()))
            vbs::Throw(vbs::err::Subscript);
        return vbs::Value::Str(data->entries[static_cast<std::size_t>(vbs::ToLong(index)) - 1].second);
    });
    c->setDefault("Item");
    c->addProperty("Count", [data](const vbs::Args&) {
        return vbs::Value::Lng(static_cast<std::int32_t>(data->entries.size()));
    });
    // Enumeration yields the values in their stored order, not the keys.
    c->setItems([data] {
        std::vector<vbs::Value> values;
        values.reserve(data->entries.size());
        for (const auto& e : data->entries) values.push_back(vbs::Value::Str(e.second));
        return values;
    });
    return c;
}

std::shared_ptr<vbs::HostObject> MakeMessageObject(const std::shared_ptr<const XapMessage>& message) {
    auto m = std::make_shared<vbs::HostObject>("XapMessage");
    const auto text = [](std::string_view s) { return vbs::Value::Str(std::string(s)); };
    // Each property reads the message when it is asked for, through the shared pointer the lambda
    // holds.
    m->addProperty("MsgClass", [message, text](const vbs::Args&) { return text(message->MsgClass()); });
    m->addProperty("MsgSource", [message, text](const vbs::Args&) { return text(message->MsgSource()); });
    m->addProperty("MsgTarget", [message, text](const vbs::Args&) { return text(message->MsgTarget()); });
    m->addProperty("MsgUID", [message, text](const vbs::Args&) { return text(message->MsgUID()); });
    m->addMethod("GetItem", 2, 2, [message](const vbs::Args& a) {
        return vbs::Value::Str(message->GetItem(ArgText(a, 0), ArgText(a, 1)));
    });
    m->addProperty("MsgSection", [message](const vbs::Args&) {
        std::vector<vbs::Value> names;
        for (const auto& s : message->MsgSection()) names.push_back(vbs::Value::Str(s));
        return vbs::MakeList(std::move(names));
    });
    m->addMethod("msgCollection", 1, 1, [message](const vbs::Args& a) {
        std::vector<std::pair<std::string, std::string>> lines;
        // The key is the text before the first "=", trimmed and lower-cased, and the whole line
        // stays the value: "Level = 5" gives key "level" and value "Level = 5". A line without "="
        // uses all of its text as the key.
        for (auto& line : message->msgCollection(static_cast<int>(vbs::ToLong(vbs::Arg(a, 0))))) {
            std::string key = LCase(Trim(line.substr(0, line.find('='))));
            lines.emplace_back(std::move(key), std::move(line));
        }
        return vbs::Value::Obj(MakeCollection(std::move(lines)));
    });
    m->addMethod("CompareClass", 1, 1, [message](const vbs::Args& a) {
        return vbs::Value::Bool(message->CompareClass(ArgText(a, 0)));
    });
    m->addMethod("CompareSource", 1, 1, [message](const vbs::Args& a) {
        return vbs::Value::Bool(message->CompareSource(ArgText(a, 0)));
    });
    m->addMethod("CompareTarget", 1, 1, [message](const vbs::Args& a) {
        return vbs::Value::Bool(message->CompareTarget(ArgText(a, 0)));
    });
    // Uses only its two arguments and not the message.
    m->addMethod("CompareAddress", 2, 2, [](const vbs::Args& a) {
        return vbs::Value::Bool(CompareAddress(ArgText(a, 0), ArgText(a, 1)));
    });
    // Does nothing and returns an empty value.
    m->addMethod("Reset", 0, 0, [](const vbs::Args&) { return vbs::Value(); });
    return m;
}

}  // namespace zn
