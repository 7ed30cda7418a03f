// The user-group commands: create, delete, list, members, update, add-users, remove-users,
// add-network, remove-network, info, list-networks.

#include <gtest/gtest.h>

#include "manager/web-manager/api.grpc.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

// A ceiling: limited unless `unlimited`, with these amounts and unit codes.
pb::Access ceiling(bool unlimited, bool repeat, int trafficNum, int trafficUnit, int timeNum,
                   int timeUnit) {
  // The amounts and codes are set even for an unlimited ceiling, so the tests can show that
  // `unlimited` wins: ceiling(true, false, 9, 9, 9, 9) is listed as Unlimited with N/A, and none
  // of its nines appear.
  pb::Access a;
  a.set_unlimited(unlimited);
  a.set_repeat(repeat);
  a.set_traffic_num(trafficNum);
  // The codes pair with the unit words on the command line and in the tables: 1 is B, 3 is MB, 4
  // is GB and 5 is TB. The tests use 9 as a code the command does not know, for which it prints an
  // empty unit.
  a.set_traffic_unit(trafficUnit);
  a.set_time_num(timeNum);
  // Here 2 is Week, 3 is Month and 4 is Year. The group table puts the unit in the plural for
  // amounts above 1, so code 2 gives "1 Week" but "3 Weeks".
  a.set_time_unit(timeUnit);
  return a;
}

// A group without a ceiling is not the same as one whose ceiling is all zeros. With std::nullopt
// the access record is absent and both limit columns read N/A; with ceiling(false, false, 0, 0, 0,
// 0) it is present and they read Total and "Unlimited / Never Expire".
pb::Space::UserGroupInfo group(std::string display, std::string id, int networks, int users,
                               std::optional<pb::Access> access) {
  pb::Space::UserGroupInfo g;
  g.set_display_name(std::move(display));
  g.set_user_group_name(std::move(id));
  g.set_num_networks(networks);
  g.set_num_users(users);
  // mutable_access() creates the record as a side effect, so it must not be called for
  // std::nullopt. Doing so would turn "no ceiling" into an empty ceiling and the NoCeiling row
  // would no longer be tested.
  if (access) *g.mutable_access() = *access;
  return g;
}

// The total, page and size are fixed and agree neither with the number of groups passed in nor
// with the default paging of a request. That shows where the heading gets its numbers: a request
// for page 1 of size 20 is still answered with "Total User Groups: 31  Page 2 (Page Size: 6)".
pb::Space::UserGroupList groupPage(std::vector<pb::Space::UserGroupInfo> groups) {
  pb::Space::UserGroupList list;
  list.set_total(31);
  list.set_page(2);
  list.set_page_size(6);
  // The vector is taken by value, so its groups can be moved into the reply; they are left in the
  // order given, which is the order of the table's rows.
  for (auto& g : groups) *list.add_user_groups() = std::move(g);
  return list;
}

// A case holds its name, the arguments, a script that prepares the fake manager, the method
// concerned, the decoder of its request, the expected request text, the expected output and, for
// failures, the exit code. With a null script the manager still answers, with an empty message. A
// null decoder together with std::nullopt means that the command must stop before sending the
// request, as it does when a required flag is missing.
TEST(UserGroupTest, CreateUpdateAndDelete) {
  // The text form leaves out fields that are 0, false or empty, so a field missing from an
  // expected text is checked too. In the second create case 4294967298 is 2^32 + 2 and arrives as
  // time_num 2, and 0x100000005 arrives as traffic_num 5. Its units are absent because "month" and
  // "kb" match no known word and end up as 0.
  const CommandCase cases[] = {
      {"create with a limited ceiling",
       {"user-group", "create", "--space-id", "S", "-n", "Sales", "--unlimited=false",
        "--traffic-num", "10", "--traffic-unit", "GB", "--time-num", "1", "--time-unit", "Month"},
       nullptr,
       "SpaceCreateUserGroup",
       requestText<pb::Space::CreateUserGroupReq>,
       R"(space_id: "S" display_name: "Sales" access { time_num: 1 time_unit: 3 traffic_num: 10 )"
       R"(traffic_unit: 4 })",
       "Successfully created new user group 'Sales'\n"},
      {"create: unit words are exact and case-sensitive; numbers keep their low 32 bits",
       {"user-group", "create", "--space-id", "S", "--display-name", "Ops", "-u=false", "-r",
        "--time-unit", "month", "--traffic-unit", "kb", "--time-num", "4294967298", "--traffic-num",
        "0x100000005"},
       nullptr,
       "SpaceCreateUserGroup",
       requestText<pb::Space::CreateUserGroupReq>,
       R"(space_id: "S" display_name: "Ops" access { repeat: true time_num: 2 traffic_num: 5 })",
       "Successfully created new user group 'Ops'\n"},
      {"create defaults to unlimited, the other fields sent as they are",
       {"user-group", "create", "--space-id", "S", "-n", "All", "--traffic-unit", "TB",
        "--time-unit", "Year"},
       nullptr,
       "SpaceCreateUserGroup",
       requestText<pb::Space::CreateUserGroupReq>,
       R"(space_id: "S" display_name: "All" access { unlimited: true time_unit: 4 )"
       R"(traffic_unit: 5 })",
       "Successfully created new user group 'All'\n"},
      {"create failure",
       {"user-group", "create", "--space-id", "S", "-n", "Sales"},
       failWith("SpaceCreateUserGroup"),
       "SpaceCreateUserGroup",
       requestText<pb::Space::CreateUserGroupReq>,
       R"(space_id: "S" display_name: "Sales" access { unlimited: true })",
       failedWith("user group creation failed: "),
       1},
      {"create without flags",
       {"user-group", "create"},
       nullptr,
       "SpaceCreateUserGroup",
       nullptr,
       std::nullopt,
       "required flag(s) \"display-name\", \"space-id\" not set\n",
       1},
      {"update replaces the ceiling",
       {"user-group", "update", "--space-id", "S", "-g", "ug-1", "-n", "Sales EU",
        "--unlimited=false", "--traffic-num", "500", "--traffic-unit", "MB", "--time-num", "2",
        "--time-unit", "Week", "--repeat"},
       nullptr,
       "SpaceUpdateUserGroup",
       requestText<pb::Space::UpdateUserGroupReq>,
       R"(space_id: "S" user_group_name: "ug-1" display_name: "Sales EU" access { repeat: true )"
       R"(time_num: 2 time_unit: 2 traffic_num: 500 traffic_unit: 3 })",
       "Successfully updated user group 'ug-1'\n"},
      {"update without ceiling flags makes the group unlimited",
       {"user-group", "update", "--space-id", "S", "--group-name", "ug-1", "--display-name", "X"},
       nullptr,
       "SpaceUpdateUserGroup",
       requestText<pb::Space::UpdateUserGroupReq>,
       R"(space_id: "S" user_group_name: "ug-1" display_name: "X" access { unlimited: true })",
       "Successfully updated user group 'ug-1'\n"},
      {"update failure",
       {"user-group", "update", "--space-id", "S", "-g", "ug-1", "-n", "X"},
       failWith("SpaceUpdateUserGroup"),
       "SpaceUpdateUserGroup",
       requestText<pb::Space::UpdateUserGroupReq>,
       R"(space_id: "S" user_group_name: "ug-1" display_name: "X" access { unlimited: true })",
       failedWith("failed to update user group: "),
       1},
      {"update without a display name",
       {"user-group", "update", "--space-id", "S", "-g", "ug-1"},
       nullptr,
       "SpaceUpdateUserGroup",
       nullptr,
       std::nullopt,
       "required flag(s) \"display-name\" not set\n",
       1},
      {"delete",
       {"user-group", "delete", "--space-id", "S", "-n", "ug-1"},
       nullptr,
       "SpaceDeleteUserGroup",
       requestText<pb::Space::UserGroupName>,
       R"(space_id: "S" user_group_name: "ug-1")",
       "Successfully deleted user group 'ug-1'\n"},
      {"delete failure",
       {"user-group", "delete", "--space-id", "S", "--name", "ug-1"},
       failWith("SpaceDeleteUserGroup"),
       "SpaceDeleteUserGroup",
       requestText<pb::Space::UserGroupName>,
       R"(space_id: "S" user_group_name: "ug-1")",
       failedWith("user group delete failed: "),
       1},
  };
  // update sends a whole ceiling rather than just the flags given: without ceiling flags the
  // request carries unlimited: true. A limited ceiling therefore needs --unlimited=false along
  // with its amounts. Other ceiling flags do not switch unlimited off, as the group "All" shows:
  // its units are sent beside unlimited: true.
  for (const CommandCase& c : cases) runCase(c);
}

// The table is compared byte for byte, so these cases fix its layout. Display names are padded by
// terminal cells, not characters: the eight wide characters of the second group fill 16 cells,
// which widens that column to 16 plus a gap of 2. The Limit column has the same width in each
// table here, even in the one without rows.
TEST(UserGroupTest, List) {
  // The nine digits of 123456789 exceed the eight of the "Networks" heading, so the rest of that
  // row moves right by one while the other rows stay put. In the row "Odd" both codes are 9: the
  // amount 5 is printed with an empty unit, which leaves a trailing space, and the period is
  // dropped altogether.
  const CommandCase cases[] = {
      {"every kind of ceiling; a wide display name widens its column, a long count pushes its "
       "line",
       {"user-group", "list", "--space-id", "S", "--name", "s", "--page", "2", "--page-size", "6"},
       replyWith(
           "SpaceListUserGroups",
           groupPage({
               group("Sales", "ug-1", 2, 10, ceiling(false, false, 10, 4, 1, 3)),
               group("市场营销部门成员", "ug-2", 123456789, 3, ceiling(false, true, 500, 3, 2, 2)),
               group("Ops", "ug-33", 0, 0, ceiling(true, false, 9, 9, 9, 9)),
               group("NoCeiling", "ug-4", 1, 1, std::nullopt),
               group("Zero", "ug-5", 0, 0, ceiling(false, false, 0, 0, 0, 0)),
               group("Odd", "ug-6", 0, 0, ceiling(false, false, 5, 9, 5, 9)),
           })),
       "SpaceListUserGroups",
       requestText<pb::Space::ListUserGroupReq>,
       R"(space_id: "S" keyword: "s" page: 2 page_size: 6)",
       "\nTotal User Groups: 31  Page 2 (Page Size: 6)\n\n"
       "Display Name      Identifier  Networks  Users  Limit              Traffic Limit\n"
       "------------      ----------  --------  -----  -----              -------------\n"
       "Sales             ug-1        2         10     Total              10 GB / 1 Month\n"
       "市场营销部门成员  ug-2        123456789  3      Periodic           500 MB / 2 Weeks\n"
       "Ops               ug-33       0         0      Unlimited          N/A\n"
       "NoCeiling         ug-4        1         1      N/A                N/A\n"
       "Zero              ug-5        0         0      Total              Unlimited / Never "
       "Expire\n"
       "Odd               ug-6        0         0      Total              5 \n"},
      {"names no wider than the headers keep the header widths",
       {"user-group", "list", "--space-id", "S"},
       replyWith("SpaceListUserGroups",
                 groupPage({
                     group("研发部门", "ug-1", 1, 2, ceiling(false, false, 1, 1, 3, 2)),
                     group("一", "ug-2", 0, 0, ceiling(false, false, 7, 5, 1, 2)),
                 })),
       "SpaceListUserGroups",
       requestText<pb::Space::ListUserGroupReq>,
       R"(space_id: "S" page: 1 page_size: 20)",
       "\nTotal User Groups: 31  Page 2 (Page Size: 6)\n\n"
       "Display Name  Identifier  Networks  Users  Limit              Traffic Limit\n"
       "------------  ----------  --------  -----  -----              -------------\n"
       "研发部门      ug-1        1         2      Total              1 B / 3 Weeks\n"
       "一            ug-2        0         0      Total              7 TB / 1 Week\n"},
      {"no groups; paging below 1 corrected",
       {"user-group", "list", "--space-id", "S", "--page", "0", "--page-size", "-5"},
       nullptr,
       "SpaceListUserGroups",
       requestText<pb::Space::ListUserGroupReq>,
       R"(space_id: "S" page: 1 page_size: 20)",
       "\nTotal User Groups: 0  Page 0 (Page Size: 0)\n\n"
       "Display Name  Identifier  Networks  Users  Limit              Traffic Limit\n"
       "------------  ----------  --------  -----  -----              -------------\n"},
      {"failure prints nothing else",
       {"user-group", "list", "--space-id", "S"},
       failWith("SpaceListUserGroups"),
       "SpaceListUserGroups",
       requestText<pb::Space::ListUserGroupReq>,
       R"(space_id: "S" page: 1 page_size: 20)",
       failedWith("failed to get user group list: "),
       1},
  };
  // Paging is corrected before it is sent: page 0 becomes 1 and size -5 becomes 20, the same
  // values that go out when the flags are left off. On failure the error is the whole output, so
  // the heading must not be printed until the reply has arrived.
  for (const CommandCase& c : cases) runCase(c);
}

// info words a ceiling differently from list, so the two expectations must not be merged. It shows
// the amount alone, "100 GB" where list would add "/ 1 Month", and an amount of 0 stays "0 GB"
// where list says Unlimited.
TEST(UserGroupTest, Info) {
  // Builds the script for one case: the same group each time, with just the ceiling varying, so a
  // difference between two outputs can come only from the access record.
  auto infoOf = [](std::optional<pb::Access> access) {
    return replyWith("SpaceGetUserGroup", group("销售", "ug-1", 3, 12, access));
  };
  // Gives the full expected output for the group of infoOf; the identifier, name and counts
  // written here must stay in step with the ones there. Users is 12 and Networks is 3, so the test
  // notices if the two are swapped, which is easy to do because group() takes the networks first.
  auto infoText = [](std::string limit, std::string traffic) {
    // The adjacent literals are joined into one before the first +, and `limit` is a std::string,
    // so the lambda returns an owned string that is still valid when the case table stores it.
    return "User group info:\n"
           "  Identifier    : ug-1\n"
           "  Display Name  : 销售\n"
           "  Users         : 12\n"
           "  Networks      : 3\n"
           "  Limit         : " +
           limit + "\n  Traffic Limit : " + traffic + "\n";
  };
  // The cases differ in the reply and in the spelling of the flag, -g or --group-name, never in
  // what is sent, so one expected request serves them all.
  const char* const request = R"(space_id: "S" user_group_name: "ug-1")";
  // An absent ceiling gives N/A on both lines, while an unlimited one gives Unlimited and N/A and
  // hides its stored 100 GB. The failure text names the group asked for, taken from the arguments,
  // since no reply exists at that point.
  const CommandCase cases[] = {
      {"periodic",
       {"user-group", "info", "--space-id", "S", "-g", "ug-1"},
       infoOf(ceiling(false, true, 100, 4, 1, 3)),
       "SpaceGetUserGroup",
       requestText<pb::Space::UserGroupName>,
       request,
       infoText("Periodic", "100 GB")},
      {"an amount of 0 is shown as it is, without a period",
       {"user-group", "info", "--space-id", "S", "-g", "ug-1"},
       infoOf(ceiling(false, false, 0, 4, 0, 0)),
       "SpaceGetUserGroup",
       requestText<pb::Space::UserGroupName>,
       request,
       infoText("Total", "0 GB")},
      {"an unknown unit leaves a trailing space",
       {"user-group", "info", "--space-id", "S", "-g", "ug-1"},
       infoOf(ceiling(false, false, 100, 9, 0, 0)),
       "SpaceGetUserGroup",
       requestText<pb::Space::UserGroupName>,
       request,
       infoText("Total", "100 ")},
      {"unlimited",
       {"user-group", "info", "--space-id", "S", "-g", "ug-1"},
       infoOf(ceiling(true, false, 100, 4, 1, 3)),
       "SpaceGetUserGroup",
       requestText<pb::Space::UserGroupName>,
       request,
       infoText("Unlimited", "N/A")},
      {"without a ceiling",
       {"user-group", "info", "--space-id", "S", "--group-name", "ug-1"},
       infoOf(std::nullopt),
       "SpaceGetUserGroup",
       requestText<pb::Space::UserGroupName>,
       request,
       infoText("N/A", "N/A")},
      {"failure",
       {"user-group", "info", "--space-id", "S", "-g", "ug-1"},
       failWith("SpaceGetUserGroup"),
       "SpaceGetUserGroup",
       requestText<pb::Space::UserGroupName>,
       request,
       failedWith("failed to get user group 'ug-1': "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// The member table pads by characters, not by terminal cells as the group table does. The three
// characters of the Japanese name get 11 spaces to fill the 12 of the heading plus the gap of 2,
// although they take 6 cells on screen.
TEST(UserGroupTest, Members) {
  pb::Space::UserList members;
  members.set_total(99);  // not what the footer counts
  auto* u = members.add_users();
  u->set_username("alice");
  u->set_account_id("acc-1");
  u->set_display_name("アリス");
  u->set_email("a@example.com");
  u->set_mfa_enabled(true);
  // The second member leaves the display name, email and MFA flag unset. The row must keep its
  // columns with blanks in the empty places and still print false at the end. `u` is pointed at
  // the new record here; the first one stays in the list unchanged.
  u = members.add_users();
  u->set_username("bob");
  u->set_account_id("acc-2");

  const CommandCase cases[] = {
      {"members, counted as received",
       {"user-group", "members", "--space-id", "S", "--name", "ug-1", "--keyword", "a"},
       replyWith("SpaceListUserGroupUsers", members),
       "SpaceListUserGroupUsers",
       requestText<pb::Space::ListUserGroupEntityReq>,
       R"(space_id: "S" user_group_name: "ug-1" keyword: "a")",
       "Username  Account ID  Display Name  Email          MFA Enabled\n"
       "--------  ----------  ------------  -----          -----------\n"
       "alice     acc-1       アリス           a@example.com  true\n"
       "bob       acc-2                                    false\n"
       "\nTotal Members: 2\n"},
      {"no members",
       {"user-group", "members", "--space-id", "S", "--name", "ug-1"},
       nullptr,
       "SpaceListUserGroupUsers",
       requestText<pb::Space::ListUserGroupEntityReq>,
       R"(space_id: "S" user_group_name: "ug-1")",
       "Username  Account ID  Display Name  Email  MFA Enabled\n"
       "--------  ----------  ------------  -----  -----------\n"
       "\nTotal Members: 0\n"},
      {"failure",
       {"user-group", "members", "--space-id", "S", "--name", "ug-1"},
       failWith("SpaceListUserGroupUsers"),
       "SpaceListUserGroupUsers",
       requestText<pb::Space::ListUserGroupEntityReq>,
       R"(space_id: "S" user_group_name: "ug-1")",
       failedWith("failed to list user group members: "),
       1},
      {"without a group",
       {"user-group", "members", "--space-id", "S"},
       nullptr,
       "SpaceListUserGroupUsers",
       nullptr,
       std::nullopt,
       "required flag(s) \"name\" not set\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// The count in the confirmation is the number of IDs sent, duplicates included. "a1,a2", then
// "a3", then "a2" go out as a1, a2, a3, a2 and are reported as 4 users; removing duplicates on the
// client would change both the request and the message.
TEST(UserGroupTest, EditUsersAndNetworks) {
  // User edits take a list of accounts but network edits take a single ID per call. The messages
  // differ as well: a failed network edit names the network and the group, while a failed user
  // edit names neither.
  const CommandCase cases[] = {
      {"add-users collects comma lists and repeats in order, duplicates kept",
       {"user-group", "add-users", "--space-id", "S", "-g", "ug-1", "-a", "a1,a2", "-a", "a3",
        "--account-ids", "a2"},
       nullptr,
       "SpaceAddUsersToUserGroup",
       requestText<pb::Space::EditUserGroupUsersReq>,
       R"(space_id: "S" user_group_name: "ug-1" account_ids: "a1" account_ids: "a2" )"
       R"(account_ids: "a3" account_ids: "a2")",
       "Successfully added 4 user(s) to user group 'ug-1'\n"},
      {"add-users failure",
       {"user-group", "add-users", "--space-id", "S", "-g", "ug-1", "-a", "a1"},
       failWith("SpaceAddUsersToUserGroup"),
       "SpaceAddUsersToUserGroup",
       requestText<pb::Space::EditUserGroupUsersReq>,
       R"(space_id: "S" user_group_name: "ug-1" account_ids: "a1")",
       failedWith("failed to add users to user group: "),
       1},
      {"add-users without accounts",
       {"user-group", "add-users", "--space-id", "S", "-g", "ug-1"},
       nullptr,
       "SpaceAddUsersToUserGroup",
       nullptr,
       std::nullopt,
       "required flag(s) \"account-ids\" not set\n",
       1},
      {"remove-users",
       {"user-group", "remove-users", "--space-id", "S", "--group-name", "ug-1", "-a", "a1,a2"},
       nullptr,
       "SpaceRemoveUsersFromUserGroup",
       requestText<pb::Space::EditUserGroupUsersReq>,
       R"(space_id: "S" user_group_name: "ug-1" account_ids: "a1" account_ids: "a2")",
       "Successfully removed 2 user(s) from user group 'ug-1'\n"},
      {"remove-users failure",
       {"user-group", "remove-users", "--space-id", "S", "-g", "ug-1", "-a", "a1"},
       failWith("SpaceRemoveUsersFromUserGroup"),
       "SpaceRemoveUsersFromUserGroup",
       requestText<pb::Space::EditUserGroupUsersReq>,
       R"(space_id: "S" user_group_name: "ug-1" account_ids: "a1")",
       failedWith("failed to remove users from user group: "),
       1},
      {"add-network",
       {"user-group", "add-network", "--space-id", "S", "-g", "ug-1", "-n", "net-1"},
       nullptr,
       "SpaceAddNetworkToUserGroup",
       requestText<pb::Space::EditUserGroupNetworkReq>,
       R"(space_id: "S" user_group_name: "ug-1" network_id: "net-1")",
       "Successfully granted network 'net-1' to user group 'ug-1'\n"},
      {"add-network failure",
       {"user-group", "add-network", "--space-id", "S", "-g", "ug-1", "--network-id", "net-1"},
       failWith("SpaceAddNetworkToUserGroup"),
       "SpaceAddNetworkToUserGroup",
       requestText<pb::Space::EditUserGroupNetworkReq>,
       R"(space_id: "S" user_group_name: "ug-1" network_id: "net-1")",
       failedWith("failed to grant network 'net-1' to user group 'ug-1': "),
       1},
      {"remove-network",
       {"user-group", "remove-network", "--space-id", "S", "-g", "ug-1", "-n", "net-1"},
       nullptr,
       "SpaceRemoveNetworkFromUserGroup",
       requestText<pb::Space::EditUserGroupNetworkReq>,
       R"(space_id: "S" user_group_name: "ug-1" network_id: "net-1")",
       "Successfully revoked network 'net-1' from user group 'ug-1'\n"},
      {"remove-network failure",
       {"user-group", "remove-network", "--space-id", "S", "-g", "ug-1", "-n", "net-1"},
       failWith("SpaceRemoveNetworkFromUserGroup"),
       "SpaceRemoveNetworkFromUserGroup",
       requestText<pb::Space::EditUserGroupNetworkReq>,
       R"(space_id: "S" user_group_name: "ug-1" network_id: "net-1")",
       failedWith("failed to revoke network 'net-1' from user group 'ug-1': "),
       1},
      {"remove-network without a network",
       {"user-group", "remove-network", "--space-id", "S", "-g", "ug-1"},
       nullptr,
       "SpaceRemoveNetworkFromUserGroup",
       nullptr,
       std::nullopt,
       "required flag(s) \"network-id\" not set\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// The NETWORK NAME column is padded by terminal cells: the three wide characters take 6, so 8
// spaces follow to reach the 12 of the heading plus the gap of 2, while "lab" is followed by 11.
TEST(UserGroupTest, ListNetworks) {
  pb::Space::UserGroupNetworkList networks;
  auto* n = networks.add_networks();
  n->set_network_id("net-1");
  n->set_network_name("办公网");
  for (const char* cidr : {"10.0.0.0/8", "10.0.0.0/8", "192.168.0.0/16"}) n->add_proxy_cidrs(cidr);
  n->add_proxy_domains("corp.example");  // not shown
  // The two node counts become one cell, available before total: "3/5". They differ so that a swap
  // would be noticed.
  n->set_available_service_nodes(3);
  n->set_total_service_nodes(5);
  // The value does not fit in 32 bits, so a narrowing conversion on the way to the table would
  // show. It is printed as a plain number, without a unit.
  n->set_traffic_used(1234567890123);
  // A network with just an ID and a name covers the defaults: no prefixes read N/A, the counts
  // read "0/0" and the traffic reads 0.
  n = networks.add_networks();
  n->set_network_id("net-2");
  n->set_network_name("lab");

  // The --name flag travels as the request's `keyword`, so "o" here is a filter for the server to
  // apply. The group comes from -g and is sent as user_group_name.
  const CommandCase cases[] = {
      {"repeated prefixes once; none as N/A",
       {"user-group", "list-networks", "--space-id", "S", "-g", "ug-1", "--name", "o"},
       replyWith("SpaceListUserGroupNetworks", networks),
       "SpaceListUserGroupNetworks",
       requestText<pb::Space::ListUserGroupEntityReq>,
       R"(space_id: "S" user_group_name: "ug-1" keyword: "o")",
       "\nTotal Networks: 2\n\n"
       "NETWORK ID  NETWORK NAME  ROUTED CIDRS                NODES  TRAFFIC USED\n"
       "----------  ------------  ------------                -----  ------------\n"
       "net-1       办公网        10.0.0.0/8, 192.168.0.0/16  3/5    1234567890123\n"
       "net-2       lab           N/A                         0/0    0\n"},
      {"no networks",
       {"user-group", "list-networks", "--space-id", "S", "-g", "ug-1"},
       nullptr,
       "SpaceListUserGroupNetworks",
       requestText<pb::Space::ListUserGroupEntityReq>,
       R"(space_id: "S" user_group_name: "ug-1")",
       "\nTotal Networks: 0\n\n"
       "NETWORK ID  NETWORK NAME  ROUTED CIDRS  NODES  TRAFFIC USED\n"
       "----------  ------------  ------------  -----  ------------\n"},
      {"failure",
       {"user-group", "list-networks", "--space-id", "S", "-g", "ug-1"},
       failWith("SpaceListUserGroupNetworks"),
       "SpaceListUserGroupNetworks",
       requestText<pb::Space::ListUserGroupEntityReq>,
       R"(space_id: "S" user_group_name: "ug-1")",
       failedWith("failed to get the networks under user group 'ug-1': "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

}  // namespace
}  // namespace e2e
