/*
 * Builds the `space` command group and runs its leaves, which list, create, rename and delete
 * spaces and manage their members. A builder allocates a flags struct, gives the parser pointers
 * into its fields and passes it with a run function to runWith; the run function copies the fields
 * into a protobuf request and sends it. Listings feed a table from a callback and print it once
 * the call has succeeded. Create takes the new ID from the reply, while the other writing leaves
 * word their confirmation from the flags alone.
 */
#include "cmd/space.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/shared/common.h"

namespace cmd {

// ---------------------------------------------------------------------------------------------
// space list

namespace {

// Adds the name filter to the paging fields inherited from listPageFlags. The inherited bind is
// called separately by the builder, which registers only --keyword itself.
struct listSpaceFlags : listPageFlags {
  std::string keyword;
};
// Declared ahead because the builder below names it before its definition. The unnamed namespace
// blocks of one source are the same namespace, so the later definition is this function; with a
// different parameter there, this declaration would be left without a body.
util::Error runListSpace(listSpaceFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newListSpaceCmd() {
  // The parser writes through the addresses given to StringVar after this function has returned,
  // so the struct cannot be a local. It lives on the heap for as long as the shared_ptr passed to
  // runWith is held.
  auto flags = std::make_shared<listSpaceFlags>();
  auto c = newLeafCmd("list", "List spaces", "List the spaces the caller may see, page by page.");
  flags->bind(*c);
  c->Flags().StringVar(&flags->keyword, "keyword", "", "Filter by space name");
  c->SetRunE(runWith(flags, runListSpace));
  return c;
}

namespace {

util::Error runListSpace(listSpaceFlags& f) {
  // Has to come before the setters: they copy page and pageSize, so a later normalize would not
  // reach the request.
  f.normalize();
  pb::Space::ListReq req;
  req.set_page(static_cast<int32_t>(f.page));
  req.set_page_size(static_cast<int32_t>(f.pageSize));
  req.set_keyword(f.keyword);
  // Seven titles separated by tabs, and a rule line with one dash per title character. The
  // callback below must supply seven cells in the same order, so a new column needs a change in
  // both places.
  alignedTable table("Space ID\tName\tType\tCreator\tMembers\tNetworks\tNodes",
                     "--------\t----\t----\t-------\t-------\t--------\t-----");
  pb::Space::List resp;
  // The template argument is the type of one row and kSpacesFieldNumber the repeated field of the
  // reply that holds the rows; they belong together and must change together. The callback
  // captures the table by reference, so the table is declared before the call.
  if (auto err = authCallRows<pb::Space::Info>(
          ZORV_RPC(SpaceList), req, pb::Space::List::kSpacesFieldNumber, &resp,
          "failed to list spaces: ", [&](const pb::Space::Info& s) {
            table.row({s.space_id(), s.space_name(), s.type(), s.creator_id(),
                       std::to_string(s.num_members()), std::to_string(s.num_networks()),
                       std::to_string(s.num_nodes())});
          })) {
    return err;
  }
  // Both lines need the finished call: only then does the table have its rows and resp the figures
  // for the total. A failed call returns above and skips them.
  table.print();
  printTotalPage("Total", resp);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// space create

namespace {

struct createSpaceFlags {
  std::string spaceName;
  // Stays empty without --type and is sent that way, which leaves the choice of category to the
  // server.
  std::string spaceType;
};
util::Error runCreateSpace(createSpaceFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newCreateSpaceCmd() {
  auto flags = std::make_shared<createSpaceFlags>();
  auto c = newLeafCmd(
      "create", "Create a space",
      "Create a space.\n\n"
      "Only a super administrator may ask for either category; anyone else may only create "
      "their own personal space. Without --type the category follows the caller: enterprise "
      "for a super administrator, personal for everyone else.");
  c->Flags().StringVarP(&flags->spaceName, "name", "n", "", "(Required) Space name");
  c->Flags().StringVar(&flags->spaceType, "type", "",
                       "Space category (personal|enterprise); super admin only, defaults to the "
                       "caller's own");
  // The flag is named by a string the compiler cannot check, so renaming it above means renaming
  // it here too.
  c->MarkFlagRequired("name");
  c->SetRunE(runWith(flags, runCreateSpace));
  return c;
}

namespace {

util::Error runCreateSpace(createSpaceFlags& f) {
  pb::Space::CreateReq req;
  req.set_space_name(f.spaceName);
  req.set_type(f.spaceType);  // as typed: the server judges the category
  pb::Space::Id resp;
  if (auto err = authCall(ZORV_RPC(SpaceCreate), req, &resp, "space creation failed: ")) {
    return err;
  }
  // The ID exists only in the reply, so this leaf prints after the call instead of passing a ready
  // text to callAndConfirm as rename and delete do.
  std::cout << "Successfully created space '" << f.spaceName << "' with ID '" << resp.space_id()
            << "'\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// space rename

namespace {

struct renameSpaceFlags {
  std::string spaceID;
  std::string spaceName;
};
util::Error runRenameSpace(renameSpaceFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newRenameSpaceCmd() {
  auto flags = std::make_shared<renameSpaceFlags>();
  auto c = newLeafCmd("rename", "Rename a space", "");
  c->Flags().StringVar(&flags->spaceID, "space-id", "", "(Required) Space to rename");
  c->Flags().StringVarP(&flags->spaceName, "name", "n", "", "(Required) New space name");
  c->MarkFlagRequired("space-id");
  c->MarkFlagRequired("name");
  c->SetRunE(runWith(flags, runRenameSpace));
  return c;
}

namespace {

util::Error runRenameSpace(renameSpaceFlags& f) {
  pb::Space::RenameReq req;
  req.set_space_id(f.spaceID);
  req.set_space_name(f.spaceName);
  // The confirmation is an argument and is put together before the call goes out, so it can draw
  // only on the flags. With --space-id s1 and --name Lab it reads "Successfully renamed space 's1'
  // to 'Lab'"; the old name is not known here.
  return callAndConfirm(
      ZORV_RPC(SpaceRename), req, "space rename failed: ",
      "Successfully renamed space '" + f.spaceID + "' to '" + f.spaceName + "'\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// space delete and space list-users

namespace {

// Serves two leaves. list-users registers the paging and keyword flags as well, while delete
// registers only --space-id; the remaining fields keep their initial values there and
// runDeleteSpace does not read them.
struct spaceIDFlags : listPageFlags {
  std::string spaceID;
  std::string keyword;
};
util::Error runDeleteSpace(spaceIDFlags& f);
util::Error runListSpaceUsers(spaceIDFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newDeleteSpaceCmd() {
  auto flags = std::make_shared<spaceIDFlags>();
  auto c = newLeafCmd("delete", "Delete a space",
                      "Delete a space along with the networks and service nodes it owns.");
  c->Flags().StringVar(&flags->spaceID, "space-id", "", "(Required) Space to delete");
  c->MarkFlagRequired("space-id");
  c->SetRunE(runWith(flags, runDeleteSpace));
  return c;
}

namespace {

util::Error runDeleteSpace(spaceIDFlags& f) {
  // The same message type that create receives as its reply serves as the request here. The ID is
  // sent without first looking up or listing what the space owns.
  pb::Space::Id req;
  req.set_space_id(f.spaceID);
  return callAndConfirm(ZORV_RPC(SpaceDelete), req, "space deletion failed: ",
                        "Successfully deleted space '" + f.spaceID + "'\n");
}

}  // namespace

std::unique_ptr<cli::Command> newListSpaceUsersCmd() {
  auto flags = std::make_shared<spaceIDFlags>();
  auto c = newLeafCmd("list-users", "List a space's users", "");
  c->Flags().StringVar(&flags->spaceID, "space-id", "", "(Required) Space to read");
  c->Flags().StringVar(&flags->keyword, "keyword", "", "Filter by username or display name");
  flags->bind(*c);
  c->MarkFlagRequired("space-id");
  c->SetRunE(runWith(flags, runListSpaceUsers));
  return c;
}

namespace {

util::Error runListSpaceUsers(spaceIDFlags& f) {
  f.normalize();
  pb::Space::ListUserReq req;
  req.set_space_id(f.spaceID);
  req.set_keyword(f.keyword);
  req.set_page(static_cast<int32_t>(f.page));
  req.set_page_size(static_cast<int32_t>(f.pageSize));
  // Takes the whole member record and chooses the cells itself, so no titles are kept here as they
  // are in runListSpace. A change of columns belongs in memberTable.
  memberTable members;
  pb::Space::UserList resp;
  if (auto err = authCallRows<pb::Space::UserList::Info>(
          ZORV_RPC(SpaceListUsers), req, pb::Space::UserList::kUsersFieldNumber, &resp,
          "failed to list space users: ", [&](const pb::Space::UserList::Info& u) {
            members.add(u);
          })) {
    return err;
  }
  members.print();
  printTotalPage("Total Users", resp);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// space update-user-role

namespace {

struct updateSpaceUserRoleFlags {
  std::string spaceID;
  std::string accountID;
  // False for a role means revoke, not leave as it is, because the request carries the three
  // values on each run.
  bool networkAdmin = false;
  bool userAdmin = false;
  bool normalAdmin = false;
};
util::Error runUpdateSpaceUserRole(updateSpaceUserRoleFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newUpdateSpaceUserRoleCmd() {
  auto flags = std::make_shared<updateSpaceUserRoleFlags>();
  auto c = newLeafCmd(
      "update-user-role", "Update a space member's admin roles",
      "Set the space administrator roles one member holds.\n\n"
      "The account must already be on the space's user list; this command does not add it. "
      "The role flags given are the member's complete new role set: a role flag left out "
      "revokes that role.");
  c->Flags().StringVar(&flags->spaceID, "space-id", "", "(Required) Space the member belongs to");
  c->Flags().StringVarP(&flags->accountID, "account-id", "a", "", "(Required) Member to update");
  c->Flags().BoolVar(&flags->networkAdmin, "network-admin", false,
                     "Grant the space's network admin role (enterprise spaces only)");
  c->Flags().BoolVar(&flags->userAdmin, "user-admin", false,
                     "Grant the space's user admin role (enterprise spaces only)");
  c->Flags().BoolVar(&flags->normalAdmin, "normal-admin", false,
                     "Grant the space's admin role (personal spaces only)");
  c->MarkFlagRequired("space-id");
  c->MarkFlagRequired("account-id");
  c->SetRunE(runWith(flags, runUpdateSpaceUserRole));
  return c;
}

namespace {

util::Error runUpdateSpaceUserRole(updateSpaceUserRoleFlags& f) {
  pb::Space::UpdateUserRoleReq req;
  req.set_space_id(f.spaceID);
  req.set_account_id(f.accountID);
  // Set whether or not the flags were given, which makes the request a full replacement. For a
  // member who is network and user admin, --user-admin alone sends false, true, false and so drops
  // the network role; with no role flag three false values go out. Whether a role suits a personal
  // or an enterprise space is not checked here.
  req.set_is_network_admin(f.networkAdmin);
  req.set_is_user_admin(f.userAdmin);
  req.set_is_normal_admin(f.normalAdmin);
  return callAndConfirm(ZORV_RPC(SpaceUpdateUserRole), req,
                        "failed to update the space member's roles: ",
                        "Successfully updated the space roles of account '" + f.accountID +
                            "' in space '" + f.spaceID + "'\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// space remove-users

namespace {

struct removeSpaceUsersFlags {
  std::string spaceID;
  std::vector<std::string> accountIDs;
};
util::Error runRemoveSpaceUsers(removeSpaceUsersFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newRemoveSpaceUsersCmd() {
  auto flags = std::make_shared<removeSpaceUsersFlags>();
  auto c = newLeafCmd(
      "remove-users", "Remove accounts from a space",
      "Remove accounts from a space's user list, together with any of its user groups they "
      "hold.");
  c->Flags().StringVar(&flags->spaceID, "space-id", "",
                       "(Required) Space to remove the accounts from");
  c->Flags().StringSliceVarP(&flags->accountIDs, "account-ids", "a", {},
                             "(Required) Account IDs to remove (-a id1 -a id2)");
  c->MarkFlagRequired("space-id");
  c->MarkFlagRequired("account-ids");
  c->SetRunE(runWith(flags, runRemoveSpaceUsers));
  return c;
}

namespace {

util::Error runRemoveSpaceUsers(removeSpaceUsersFlags& f) {
  pb::Space::DeleteUsersReq req;
  req.set_space_id(f.spaceID);
  // The IDs go out in the order given, repeats included. The number in the confirmation is the
  // length of this list and not a figure from the reply: -a id1 -a id1 sends two entries and
  // reports 2 user(s).
  for (const std::string& id : f.accountIDs) req.add_account_ids(id);
  return callAndConfirm(ZORV_RPC(SpaceRemoveUsers), req, "failed to remove users from space: ",
                        "Successfully removed " + std::to_string(f.accountIDs.size()) +
                            " user(s) from space '" + f.spaceID + "'\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// the `space` group

std::unique_ptr<cli::Command> newSpaceCmd() {
  auto space = newGroupCmd(
      "space", "Manage spaces",
      "Commands for managing spaces including creating, renaming, deleting and managing their "
      "users");
  // The builders return temporary unique_ptrs, so ownership of a leaf passes to the group with the
  // call. A new leaf can be reached from `space` only once it is added here.
  space->AddCommand(newListSpaceCmd());
  space->AddCommand(newCreateSpaceCmd());
  space->AddCommand(newRenameSpaceCmd());
  space->AddCommand(newDeleteSpaceCmd());
  space->AddCommand(newListSpaceUsersCmd());
  space->AddCommand(newUpdateSpaceUserRoleCmd());
  space->AddCommand(newRemoveSpaceUsersCmd());
  return space;
}

}  // namespace cmd
