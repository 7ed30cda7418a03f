// Every paged listing reads its reply one row at a time; what it prints must not depend on it.
// A reply that breaks off after a good row prints nothing but the failure, in text and in json.

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

// The encoding of a `List` holding one row (field `rowsField`, its first text field set), then a
// field whose bytes break off.
template <class List>
std::string oneRowThenBroken(int rowsField) {
  // Works through reflection because the listings have different row types, so one function can
  // build the broken reply for each of them.
  List list;
  // The number must belong to `List` itself: a lookup of an unknown number gives null, so callers
  // pass the generated constant of the same type.
  const google::protobuf::FieldDescriptor* rows = List::descriptor()->FindFieldByNumber(rowsField);
  // The new row belongs to `list` and must not be freed here. AddMessage also requires a repeated
  // message field.
  google::protobuf::Message* row = list.GetReflection()->AddMessage(&list, rows);
  const google::protobuf::Descriptor* type = row->GetDescriptor();
  for (int i = 0; i < type->field_count(); ++i) {
    const google::protobuf::FieldDescriptor* f = type->field(i);
    // The first single text field in declaration order is enough to make the row a real one with
    // something to print. Repeated fields are passed over because SetString works only on single
    // ones.
    if (f->type() == google::protobuf::FieldDescriptor::TYPE_STRING && !f->is_repeated()) {
      row->GetReflection()->SetString(row, f, "row-1");
      break;
    }
  }
  // field 15, length-delimited, 10 bytes announced, 3 sent
  return list.SerializeAsString() + std::string(
                                        "\x7a\x0a"
                                        "abc",
                                        5);
}

// `failure` is the complete message without its line break, and the same text has to appear in
// both output formats.
struct ListingCase {
  std::vector<std::string> args;
  std::string method;
  std::string reply;
  std::string failure;  // the description's prefix
};

// The good row comes first in the bytes, so a command that printed rows while reading them would
// show "row-1" before noticing the damage. Comparing the entire output rules that out.
TEST(ListingRowsTest, AReplyThatBreaksOffAfterARowPrintsOnlyTheFailure) {
  // A reply that cannot be decoded shows up as a call without a message, under the status
  // UNIMPLEMENTED that the json form prints.
  const std::string undecodable = "No message returned for unary request";
  // The debug listings at the end of the table have no prefix of their own and show the call's
  // error in this longer form.
  const std::string raw = "rpc error: code = Unimplemented desc = " + undecodable;
  // In each entry the message type and the field number must be those of the command's own reply.
  // Two commands may share a type: listing a space's users and listing a group's members both use
  // pb::Space::UserList.
  const ListingCase cases[] = {
      {{"device", "list", "-u", "acc-1"},
       "UserListDevice",
       oneRowThenBroken<pb::Device::List>(pb::Device::List::kDeviceInfosFieldNumber),
       "failed to get device list: " + undecodable},
      {{"feedback", "list"},
       "ListFeedbacks",
       oneRowThenBroken<pb::Feedback::List>(pb::Feedback::List::kDataFieldNumber),
       "failed to list feedbacks: " + undecodable},
      {{"space", "list"},
       "SpaceList",
       oneRowThenBroken<pb::Space::List>(pb::Space::List::kSpacesFieldNumber),
       "failed to list spaces: " + undecodable},
      {{"space", "list-users", "--space-id", "sp-1"},
       "SpaceListUsers",
       oneRowThenBroken<pb::Space::UserList>(pb::Space::UserList::kUsersFieldNumber),
       "failed to list space users: " + undecodable},
      {{"user-group", "list", "--space-id", "S"},
       "SpaceListUserGroups",
       oneRowThenBroken<pb::Space::UserGroupList>(pb::Space::UserGroupList::kUserGroupsFieldNumber),
       "failed to get user group list: " + undecodable},
      {{"user-group", "members", "--space-id", "S", "--name", "ug-1"},
       "SpaceListUserGroupUsers",
       oneRowThenBroken<pb::Space::UserList>(pb::Space::UserList::kUsersFieldNumber),
       "failed to list user group members: " + undecodable},
      {{"user-group", "list-networks", "--space-id", "S", "-g", "ug-1"},
       "SpaceListUserGroupNetworks",
       oneRowThenBroken<pb::Space::UserGroupNetworkList>(
           pb::Space::UserGroupNetworkList::kNetworksFieldNumber),
       "failed to get the networks under user group 'ug-1': " + undecodable},
      {{"network", "list-service-node", "-n", "net-1"},
       "ListServiceNodesUnderNetwork",
       oneRowThenBroken<pb::Network::ServiceNodeList>(
           pb::Network::ServiceNodeList::kServiceNodesFieldNumber),
       "failed to list service nodes under network: " + undecodable},
      {{"subscription", "list"},
       "SubscriptionList",
       oneRowThenBroken<pb::Subscription::List>(pb::Subscription::List::kSubscriptionsFieldNumber),
       "failed to list subscriptions: " + undecodable},
      {{"subscription", "list-users", "--subscription-id", "sub-1"},
       "SubscriptionListUsers",
       oneRowThenBroken<pb::Subscription::UserList>(pb::Subscription::UserList::kUsersFieldNumber),
       "failed to list subscription users: " + undecodable},
      {{"subscription", "list-networks", "--subscription-id", "sub-1"},
       "SubscriptionListNetworks",
       oneRowThenBroken<pb::Subscription::NetworkList>(
           pb::Subscription::NetworkList::kNetworksFieldNumber),
       "failed to list subscription networks: " + undecodable},
      {{"audit", "log"},
       "AuditListEvents",
       oneRowThenBroken<pb::Audit::Event::List>(pb::Audit::Event::List::kDataFieldNumber),
       "failed to get audit events: " + undecodable},
      {{"network", "leg", "--id", "net-1"},
       "DebugListLegUnderNetwork",
       oneRowThenBroken<pb::Debug::NetworkLegList>(pb::Debug::NetworkLegList::kLegsFieldNumber),
       raw},
      {{"network", "client", "--id", "net-1"},
       "DebugListClientUnderNetwork",
       oneRowThenBroken<pb::Debug::NetworkClientList>(
           pb::Debug::NetworkClientList::kClientsFieldNumber),
       raw},
      {{"network", "member", "--id", "net-1"},
       "DebugListMemberUnderNetwork",
       oneRowThenBroken<pb::Debug::NetworkMemberList>(
           pb::Debug::NetworkMemberList::kMembersFieldNumber),
       raw},
      {{"service-node", "leg", "--id", "n-1"},
       "DebugListLegUnderServiceNode",
       oneRowThenBroken<pb::Debug::ServiceNodeLegList>(
           pb::Debug::ServiceNodeLegList::kLegsFieldNumber),
       raw},
      {{"service-node", "port", "--id", "n-1"},
       "DebugListPortUnderServiceNode",
       oneRowThenBroken<pb::Debug::ServiceNodePortList>(
           pb::Debug::ServiceNodePortList::kPortsFieldNumber),
       raw},
  };
  for (const ListingCase& c : cases) {
    // Both formats are run for each case, since each could print a row too early on its own.
    for (const bool json : {false, true}) {
      SCOPED_TRACE(c.method + (json ? " in json" : ""));
      // A new session per run keeps a scripted answer from one run out of the next.
      Session s;
      ScriptedReply broken;
      // The bytes are passed on as they are; going through a message would not allow the broken
      // end.
      broken.frames = {c.reply};
      s.manager.Script(c.method, broken);
      std::vector<std::string> args = c.args;
      // Put in front of the command's words, so `audit log` is run as `--output json audit log`.
      // The arguments are copied first because the text run and the table share the original.
      if (json) args.insert(args.begin(), {"--output", "json"});
      const ProcessResult r = s.run(args);
      // For `audit log` in json this gives {"error":{"description":"failed to get audit events: No
      // message returned for unary request","status":"UNIMPLEMENTED"}}. The failure is inserted
      // without escaping, so a prefix with a double quote would need it added here.
      EXPECT_EQ(r.out, json ? R"({"error":{"description":")" + c.failure +
                                  R"(","status":"UNIMPLEMENTED"}})" + "\n"
                            : c.failure + "\n");
      // The failure itself goes to standard output, so standard error has to stay empty.
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.exitCode, 1);
    }
  }
}

}  // namespace
}  // namespace e2e
