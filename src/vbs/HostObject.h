// HostObject: the base for objects a host publishes to scripts (the "xap" object, messages, collections):
// named methods and properties taking and returning Values, optional arguments, a default member, items.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vbs/Object.h"

namespace zn::vbs {

class HostObject : public Object {
  public:
    using Method = std::function<Value(const Args&)>;
    using Setter = std::function<void(const Args&, const Value&)>;
    using Items = std::function<std::vector<Value>()>;

    explicit HostObject(std::string typeName) : typeName_(std::move(typeName)) {}

    // A method callable with minArgs to maxArgs arguments; omitted optional ones arrive as missing
    // (Args::has tells). maxArgs -1 takes any number.
    void addMethod(const std::string& name, int minArgs, int maxArgs, Method fn);
    // A property: get receives the index arguments (usually none); a property without let is read-only.
    void addProperty(const std::string& name, Method get, Setter let = {}, int indexArgs = 0);
    // The member used when the object itself is read as a value or called with arguments.
    void setDefault(const std::string& name);
    // Makes the object a collection For Each can walk.
    void setItems(Items items) { items_ = std::move(items); }

    std::string typeName() const override { return typeName_; }
    int memberId(std::string_view name) override;
    Value invoke(int id, Invoke kind, const Args& args) override;
    bool items(std::vector<Value>& out) override;
    // Names of the members, for publishing them as globals.
    std::vector<std::string> memberNames() const;

  private:
    struct Member {
        std::string name;
        int minArgs = 0;
        int maxArgs = 0;
        bool property = false;
        Method get;
        Setter let;
    };
    int add(Member m);
    std::string typeName_;
    std::vector<Member> members_;  // index + 1 is the id
    std::unordered_map<std::string, int> byName_;
    int default_ = -1;
    Items items_;
};

}  // namespace zn::vbs
