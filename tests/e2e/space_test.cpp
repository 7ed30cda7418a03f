// The space commands: list, create, rename, delete, list-users, update-user-role, remove-users.

#include <gtest/gtest.h>

#include "manager/web-manager/api.grpc.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

// This reply's total of 42 is deliberately not the number of rows added, so the expected footer
// can pass only if the total is read from the reply and not counted from the table.
pb::Space::List spacePage() {
  pb::Space::List list;
  list.set_total(42);
  list.set_page(2);
  list.set_page_size(2);
  // The lambda captures the list by reference because add_spaces() appends to it and returns a
  // pointer to the element the list owns. Creator, networks and nodes are the same for both rows;
  // what varies is the text whose width moves the columns.
  auto add = [&list](std::string id, std::string name, std::string type, int members) {
    pb::Space::Info* s = list.add_spaces();
    s->set_space_id(std::move(id));
    s->set_space_name(std::move(name));
    s->set_type(std::move(type));
    s->set_creator_id("acc-9");
    s->set_num_members(members);
    s->set_num_networks(3);
    s->set_num_nodes(12);
  };
  // The name is three code points in nine UTF-8 bytes. The Name column is four wide, from "Name"
  // and "home", so the expected line pads with one space plus the gap of two, three in all.
  // Padding by bytes would leave the next column unaligned in the comparison.
  add("sp-1", "研发部", "enterprise", 120);
  add("sp-22", "home", "personal", 1);
  return list;
}

// An answer with no rows whose page 9 matches no request made with it: the cases ask for page 1.
// The expected footer still says "Page 9 (Page Size: 20)", which shows that the footer repeats the
// reply and not the flags.
pb::Space::List emptySpacePage() {
  pb::Space::List list;
  list.set_total(7);
  list.set_page(9);
  list.set_page_size(20);
  return list;
}

// The paging rows pin what is sent as well as what is printed. A page of -1 becomes 1 and a page
// size of 0 becomes 20, the same values the failure row sends with no flags. The size 4294967297
// is 2^32 + 1, so its low 32 bits are 1 and the request carries page_size 1 instead of an error.
TEST(SpaceTest, List) {
  const CommandCase cases[] = {
      {"a page with a CJK name",
       {"space", "list", "--page", "2", "--page-size", "2", "--keyword", "d"},
       replyWith("SpaceList", spacePage()),
       "SpaceList",
       requestText<pb::Space::ListReq>,
       R"(page: 2 page_size: 2 keyword: "d")",
       // The aligned-column writer counts code points, not display cells.
       "Space ID  Name  Type        Creator  Members  Networks  Nodes\n"
       "--------  ----  ----        -------  -------  --------  -----\n"
       "sp-1      研发部   enterprise  acc-9    120      3         12\n"
       "sp-22     home  personal    acc-9    1        3         12\n"
       "\nTotal: 42  Page 2 (Page Size: 2)\n"},
      {"paging below 1 is corrected; an empty page keeps the server's total",
       {"space", "list", "--page", "-1", "--page-size", "0"},
       replyWith("SpaceList", emptySpacePage()),
       "SpaceList",
       requestText<pb::Space::ListReq>,
       "page: 1 page_size: 20",
       "Space ID  Name  Type  Creator  Members  Networks  Nodes\n"
       "--------  ----  ----  -------  -------  --------  -----\n"
       "\nTotal: 7  Page 9 (Page Size: 20)\n"},
      {"the low 32 bits of a page size",
       {"space", "list", "--page-size", "4294967297"},
       replyWith("SpaceList", emptySpacePage()),
       "SpaceList",
       requestText<pb::Space::ListReq>,
       "page: 1 page_size: 1",
       "Space ID  Name  Type  Creator  Members  Networks  Nodes\n"
       "--------  ----  ----  -------  -------  --------  -----\n"
       "\nTotal: 7  Page 9 (Page Size: 20)\n"},
      {"failure",
       {"space", "list"},
       failWith("SpaceList"),
       "SpaceList",
       requestText<pb::Space::ListReq>,
       "page: 1 page_size: 20",
       failedWith("failed to list spaces: "),
       1},
  };
  // Each row gets its own session and fake manager inside runCase, so rows can be reordered or
  // added freely. A fatal assertion there returns from runCase only, and the remaining rows still
  // run.
  for (const CommandCase& c : cases) runCase(c);
}

// Builds the answer to SpaceCreate. The same message type is the request of SpaceDelete, which is
// why the delete rows decode their request as pb::Space::Id.
pb::Space::Id spaceID(std::string id) {
  pb::Space::Id out;
  out.set_space_id(std::move(id));
  return out;
}

// Create needs a scripted reply because its success line prints the ID the manager chose. Rename
// and delete have a null script and get an empty message, so their success lines can come only
// from the flags. In the rows with a missing flag the decoder may be null: wantRequest is nullopt,
// and runCase returns before it would call it. The expected error names missing flags in
// alphabetical order, "name" before "space-id", whatever the order on the command line.
TEST(SpaceTest, CreateRenameDelete) {
  const CommandCase cases[] = {
      {"create with the category as typed",
       {"space", "create", "-n", "Lab", "--type", "Enterprise"},
       replyWith("SpaceCreate", spaceID("sp-7")),
       "SpaceCreate",
       requestText<pb::Space::CreateReq>,
       R"(space_name: "Lab" type: "Enterprise")",
       "Successfully created space 'Lab' with ID 'sp-7'\n"},
      {"create without a category lets the server choose",
       {"space", "create", "--name", "Home"},
       replyWith("SpaceCreate", spaceID("sp-8")),
       "SpaceCreate",
       requestText<pb::Space::CreateReq>,
       R"(space_name: "Home")",
       "Successfully created space 'Home' with ID 'sp-8'\n"},
      {"create failure",
       {"space", "create", "-n", "Lab"},
       failWith("SpaceCreate"),
       "SpaceCreate",
       requestText<pb::Space::CreateReq>,
       R"(space_name: "Lab")",
       failedWith("space creation failed: "),
       1},
      {"create without a name",
       {"space", "create"},
       nullptr,
       "SpaceCreate",
       nullptr,
       std::nullopt,
       "required flag(s) \"name\" not set\n",
       1},
      {"rename",
       {"space", "rename", "--space-id", "sp-1", "-n", "R&D"},
       nullptr,
       "SpaceRename",
       requestText<pb::Space::RenameReq>,
       R"(space_id: "sp-1" space_name: "R&D")",
       "Successfully renamed space 'sp-1' to 'R&D'\n"},
      {"rename failure",
       {"space", "rename", "--space-id", "sp-1", "-n", "R&D"},
       failWith("SpaceRename"),
       "SpaceRename",
       requestText<pb::Space::RenameReq>,
       R"(space_id: "sp-1" space_name: "R&D")",
       failedWith("space rename failed: "),
       1},
      {"rename without flags",
       {"space", "rename"},
       nullptr,
       "SpaceRename",
       nullptr,
       std::nullopt,
       "required flag(s) \"name\", \"space-id\" not set\n",
       1},
      {"delete",
       {"space", "delete", "--space-id", "sp-1"},
       nullptr,
       "SpaceDelete",
       requestText<pb::Space::Id>,
       R"(space_id: "sp-1")",
       "Successfully deleted space 'sp-1'\n"},
      {"delete failure",
       {"space", "delete", "--space-id", "sp-1"},
       failWith("SpaceDelete"),
       "SpaceDelete",
       requestText<pb::Space::Id>,
       R"(space_id: "sp-1")",
       failedWith("space deletion failed: "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// The total of 30 again differs from the two rows added, so the "Total Users" footer cannot be a
// row count.
pb::Space::UserList members() {
  pb::Space::UserList list;
  list.set_total(30);
  list.set_page(1);
  list.set_page_size(2);
  // As in spacePage, the element belongs to the list and the lambda only fills it in. The MFA flag
  // is the one value here that is not text; the table prints it as true or false.
  auto add = [&list](std::string name, std::string id, std::string display, std::string email,
                     bool mfa) {
    pb::Space::UserList::Info* u = list.add_users();
    u->set_username(std::move(name));
    u->set_account_id(std::move(id));
    u->set_display_name(std::move(display));
    u->set_email(std::move(email));
    u->set_mfa_enabled(mfa);
    u->set_is_user_admin(true);  // roles are not shown
  };
  // The display name is three code points under a heading of twelve, so nine spaces of padding and
  // the gap of two follow it. The email, at 17 characters, sets the width of its column.
  add("alice", "acc-1", "爱丽丝", "alice@example.com", true);
  // An empty display name and email print as blanks that still fill their 12 and 17 characters,
  // which keeps the MFA value under its heading.
  add("bob", "acc-2", "", "", false);
  return list;
}

// The first row shows page 0 being sent as 1 while the given size of 2 is kept. The second has no
// script: the request goes out with page 1 and size 20, but the empty reply makes the footer read
// "Page 0 (Page Size: 0)", so these numbers too are taken from the reply.
TEST(SpaceTest, ListUsers) {
  const CommandCase cases[] = {
      {"a page",
       {"space", "list-users", "--space-id", "sp-1", "--keyword", "a", "--page", "0", "--page-size",
        "2"},
       replyWith("SpaceListUsers", members()),
       "SpaceListUsers",
       requestText<pb::Space::ListUserReq>,
       R"(space_id: "sp-1" keyword: "a" page: 1 page_size: 2)",
       "Username  Account ID  Display Name  Email              MFA Enabled\n"
       "--------  ----------  ------------  -----              -----------\n"
       "alice     acc-1       爱丽丝           alice@example.com  true\n"
       "bob       acc-2                                        false\n"
       "\nTotal Users: 30  Page 1 (Page Size: 2)\n"},
      {"no members",
       {"space", "list-users", "--space-id", "sp-1"},
       nullptr,
       "SpaceListUsers",
       requestText<pb::Space::ListUserReq>,
       R"(space_id: "sp-1" page: 1 page_size: 20)",
       "Username  Account ID  Display Name  Email  MFA Enabled\n"
       "--------  ----------  ------------  -----  -----------\n"
       "\nTotal Users: 0  Page 0 (Page Size: 0)\n"},
      {"failure",
       {"space", "list-users", "--space-id", "sp-1"},
       failWith("SpaceListUsers"),
       "SpaceListUsers",
       requestText<pb::Space::ListUserReq>,
       R"(space_id: "sp-1" page: 1 page_size: 20)",
       failedWith("failed to list space users: "),
       1},
      {"without a space",
       {"space", "list-users"},
       nullptr,
       "SpaceListUsers",
       nullptr,
       std::nullopt,
       "required flag(s) \"space-id\" not set\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// A role that was not given is absent from the request text, so the row without role flags expects
// just the two IDs, and its success line is the same as when roles are granted. For remove-users,
// "a1,a2" is split in two and then a3 and a second a1 are appended. The success line counts the
// entries sent, 4, and not the 3 distinct accounts.
TEST(SpaceTest, UpdateUserRoleAndRemoveUsers) {
  const CommandCase cases[] = {
      {"roles given",
       {"space", "update-user-role", "--space-id", "sp-1", "-a", "acc-1", "--network-admin",
        "--normal-admin"},
       nullptr,
       "SpaceUpdateUserRole",
       requestText<pb::Space::UpdateUserRoleReq>,
       R"(space_id: "sp-1" account_id: "acc-1" is_network_admin: true is_normal_admin: true)",
       "Successfully updated the space roles of account 'acc-1' in space 'sp-1'\n"},
      {"no role flag revokes every role",
       {"space", "update-user-role", "--space-id", "sp-1", "--account-id", "acc-1"},
       nullptr,
       "SpaceUpdateUserRole",
       requestText<pb::Space::UpdateUserRoleReq>,
       R"(space_id: "sp-1" account_id: "acc-1")",
       "Successfully updated the space roles of account 'acc-1' in space 'sp-1'\n"},
      {"update-user-role failure",
       {"space", "update-user-role", "--space-id", "sp-1", "-a", "acc-1", "--user-admin"},
       failWith("SpaceUpdateUserRole"),
       "SpaceUpdateUserRole",
       requestText<pb::Space::UpdateUserRoleReq>,
       R"(space_id: "sp-1" account_id: "acc-1" is_user_admin: true)",
       failedWith("failed to update the space member's roles: "),
       1},
      {"remove-users collects comma lists and repeats in order, duplicates kept",
       {"space", "remove-users", "--space-id", "S", "-a", "a1,a2", "--account-ids", "a3", "-a",
        "a1"},
       nullptr,
       "SpaceRemoveUsers",
       requestText<pb::Space::DeleteUsersReq>,
       R"(space_id: "S" account_ids: "a1" account_ids: "a2" account_ids: "a3" account_ids: "a1")",
       "Successfully removed 4 user(s) from space 'S'\n"},
      {"remove-users failure",
       {"space", "remove-users", "--space-id", "S", "-a", "a1"},
       failWith("SpaceRemoveUsers"),
       "SpaceRemoveUsers",
       requestText<pb::Space::DeleteUsersReq>,
       R"(space_id: "S" account_ids: "a1")",
       failedWith("failed to remove users from space: "),
       1},
      {"remove-users without accounts",
       {"space", "remove-users", "--space-id", "S"},
       nullptr,
       "SpaceRemoveUsers",
       nullptr,
       std::nullopt,
       "required flag(s) \"account-ids\" not set\n",
       1},
  };
  // The success rows above have no script, so an empty reply is enough for both commands to report
  // success.
  for (const CommandCase& c : cases) runCase(c);
}

}  // namespace
}  // namespace e2e
