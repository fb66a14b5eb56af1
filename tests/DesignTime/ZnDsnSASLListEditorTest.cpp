/*
 * Drives the editor for a component's SASL mechanism list without a real window. The dialog
 * gathers the live mechanisms when it is built, and SetList gives it the list to edit; the
 * commands then act on the selected row, change the working list and refresh the two shown lists.
 * The property editor wraps this: Edit hands its dialog to the execute handler, whose result
 * decides whether the component's list is replaced. Since the mechanisms on offer are those alive
 * in the process, the exact counts hold only if no other mechanism exists.
 */
#include <Zarn/DesignTime/ZnDsnSASLListEditor.h>
#include <Zarn/DesignTime/ZnDsnSASLListEditorForm.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnSASLAnonymous.h>
#include <Zarn/Protocols/Foundation/ZnSASLLogin.h>
#include <Zarn/Protocols/Foundation/ZnSASLPlain.h>
#include <Zarn/Protocols/Mail/ZnSMTP.h>

namespace Zarn {
namespace {

template <class TItem>
std::vector<std::string> Texts(const std::vector<TItem>& AItems) {
  std::vector<std::string> LResult;
  for (const TItem& LItem : AItems) LResult.push_back(LItem.Text);
  return LResult;
}

// An entry without a mechanism becomes "-", so it keeps its place and a comparison shows where it
// stands.
std::vector<std::string> Services(const TZnSASLEntries& AEntries) {
  std::vector<std::string> LResult;
  for (int i = 0; i < AEntries.Count(); ++i)
    LResult.push_back(AEntries.Items(i)->SASL() ? AEntries.Items(i)->SASL()->ServiceName() : "-");
  return LResult;
}

// Three live mechanisms and an SMTP client named SMTP1.
class ZnSASLListEditorTest : public ::testing::Test {
protected:
  void SetUp() override {
    FPlain.SetName("Plain1");
    FLogin.SetName("Login1");
    FAnonymous.SetName("Anon1");
    FSMTP.SetName("SMTP1");
  }
  // The handler is static and may hold references to a test's locals, so it must not outlive the
  // test.
  void TearDown() override { TfrmSASLListEditorVCL::SetExecuteHandler(nullptr); }
  void Assign(std::initializer_list<TZnSASL*> AMechanisms) {
    for (TZnSASL* LMechanism : AMechanisms) FSMTP.SASLMechanisms().Add()->SetSASL(LMechanism);
  }

  TZnSASLPlain FPlain;
  TZnSASLLogin FLogin;
  TZnSASLAnonymous FAnonymous;
  TZnSMTP FSMTP;
};

// Built without the fixture, so no mechanism is alive. Index 0 is then out of range in both lists,
// and the four commands, called although disabled, must leave the working list empty.
TEST(ZnSASLListEditorEmptyTest, NoMechanismsNoCommands) {
  TfrmSASLListEditor LDialog;
  LDialog.SelectAvailable(0);
  LDialog.SelectAssigned(0);
  EXPECT_TRUE(LDialog.Available().empty());
  EXPECT_TRUE(LDialog.Assigned().empty());
  EXPECT_FALSE(LDialog.AddEnabled());
  EXPECT_FALSE(LDialog.RemoveEnabled());
  EXPECT_FALSE(LDialog.MoveUpEnabled());
  EXPECT_FALSE(LDialog.MoveDownEnabled());
  LDialog.Add();
  LDialog.Remove();
  LDialog.MoveUp();
  LDialog.MoveDown();
  EXPECT_EQ(LDialog.WorkingList().Count(), 0);
}

TEST_F(ZnSASLListEditorTest, AssignedAreShownInOrderAndNotAvailable) {
  Assign({&FAnonymous, &FPlain});
  TfrmSASLListEditor LDialog;
  LDialog.SetComponentName(FSMTP.Name());
  EXPECT_EQ(LDialog.Caption(), "Editing SASL List for SMTP1");
  LDialog.SetList(FSMTP.SASLMechanisms());
  EXPECT_EQ(Texts(LDialog.Assigned()), (std::vector<std::string>{"Anon1: ANONYMOUS", "Plain1: PLAIN"}));
  EXPECT_EQ(Texts(LDialog.Available()), (std::vector<std::string>{"Login1: LOGIN"}));
  EXPECT_FALSE(LDialog.AddEnabled());  // nothing selected
  LDialog.SelectAssigned(0);
  EXPECT_FALSE(LDialog.MoveUpEnabled());
  EXPECT_TRUE(LDialog.MoveDownEnabled());
  LDialog.SelectAssigned(1);
  EXPECT_TRUE(LDialog.MoveUpEnabled());
  EXPECT_FALSE(LDialog.MoveDownEnabled());
}

TEST_F(ZnSASLListEditorTest, AddAndRemoveMoveBetweenTheLists) {
  TfrmSASLListEditor LDialog;
  LDialog.SetList(FSMTP.SASLMechanisms());
  ASSERT_EQ(LDialog.Available().size(), 3u);
  LDialog.SelectAvailable(1);
  ASSERT_TRUE(LDialog.AddEnabled());
  // The order of the available mechanisms is not assumed: the text is copied before Add, since Add
  // takes the row out and index 1 then means another one.
  const std::string LChosen = LDialog.Available()[1].Text;
  LDialog.Add();
  EXPECT_EQ(Texts(LDialog.Assigned()), (std::vector<std::string>{LChosen}));
  EXPECT_EQ(LDialog.Available().size(), 2u);
  EXPECT_EQ(LDialog.AvailableIndex(), -1);
  LDialog.SelectAvailable(0);
  LDialog.Add();
  EXPECT_EQ(LDialog.Assigned().size(), 2u);
  EXPECT_EQ(LDialog.Assigned()[0].Text, LChosen);  // appended at the end
  EXPECT_EQ(LDialog.AssignedIndex(), -1);

  LDialog.SelectAssigned(0);
  ASSERT_TRUE(LDialog.RemoveEnabled());
  LDialog.Remove();
  EXPECT_EQ(LDialog.Assigned().size(), 1u);
  EXPECT_EQ(LDialog.Available().size(), 2u);
  EXPECT_EQ(LDialog.AssignedIndex(), -1);
  LDialog.Remove();  // no selection: only a refresh
  EXPECT_EQ(LDialog.Assigned().size(), 1u);
}

TEST_F(ZnSASLListEditorTest, MoveDownThenOKOrCancel) {
  Assign({&FPlain, &FLogin, &FAnonymous});
  TZnPropEdSASL LEditor;
  LEditor.SetTarget(&FSMTP, &FSMTP.SASLMechanisms());
  EXPECT_EQ(LEditor.GetAttributes(), TZnPropertyAttributes{paDialog});
  LEditor.SetValue("LOGIN");
  EXPECT_EQ(LEditor.GetValue(), "");

  bool LOK = false;
  std::vector<std::string> LSeen;
  // -2 is neither a row nor the -1 for no selection, so the later check also proves that the
  // handler ran.
  int LSelected = -2;
  // LOK is captured by reference, so the same handler answers Cancel in the first run and OK in
  // the second.
  TfrmSASLListEditorVCL::SetExecuteHandler([&](TfrmSASLListEditorVCL& ADialog) {
    ADialog.SelectAssigned(1);
    ADialog.MoveDown();
    LSeen = Texts(ADialog.Assigned());
    LSelected = ADialog.AssignedIndex();
    return LOK;
  });
  LEditor.Edit();  // Cancel
  EXPECT_EQ(LSeen, (std::vector<std::string>{"Plain1: PLAIN", "Anon1: ANONYMOUS", "Login1: LOGIN"}));
  EXPECT_EQ(LSelected, 2);
  EXPECT_EQ(Services(FSMTP.SASLMechanisms()), (std::vector<std::string>{"PLAIN", "LOGIN", "ANONYMOUS"}));
  LOK = true;
  // Starts from the untouched order again. Had the cancelled move stuck, moving row 1 down now
  // would give PLAIN, LOGIN, ANONYMOUS instead.
  LEditor.Edit();
  EXPECT_EQ(Services(FSMTP.SASLMechanisms()), (std::vector<std::string>{"PLAIN", "ANONYMOUS", "LOGIN"}));
}

TEST_F(ZnSASLListEditorTest, CommandsActOnTheShownEntry) {
  // An entry without a mechanism stands first; it is not shown.
  FSMTP.SASLMechanisms().Add();
  Assign({&FPlain, &FLogin, &FAnonymous});
  TfrmSASLListEditor LDialog;
  LDialog.SetList(FSMTP.SASLMechanisms());
  ASSERT_EQ(LDialog.Assigned().size(), 3u);
  // Rows skip the blank entry: shown row 1 is LOGIN, which is entry 2 of the working list. Used
  // directly on that list, index 1 would move PLAIN above the blank entry.
  LDialog.SelectAssigned(1);
  LDialog.MoveUp();
  EXPECT_EQ(Services(LDialog.WorkingList()), (std::vector<std::string>{"-", "LOGIN", "PLAIN", "ANONYMOUS"}));
  EXPECT_EQ(LDialog.AssignedIndex(), 0);
  LDialog.SelectAssigned(2);
  LDialog.Remove();
  EXPECT_EQ(Services(LDialog.WorkingList()), (std::vector<std::string>{"-", "LOGIN", "PLAIN"}));
}

TEST_F(ZnSASLListEditorTest, AMechanismDestroyedBeforeAddIsNotAssigned) {
  auto LDoomed = std::make_unique<TZnSASLPlain>();
  LDoomed->SetName("Doomed");
  TfrmSASLListEditor LDialog;
  ASSERT_EQ(LDialog.Available().size(), 4u);
  int LIndex = -1;
  for (size_t i = 0; i < LDialog.Available().size(); ++i)
    if (LDialog.Available()[i].Mechanism == LDoomed.get()) LIndex = static_cast<int>(i);
  ASSERT_GE(LIndex, 0);
  LDialog.SelectAvailable(LIndex);
  // join() makes sure the destruction is complete before Add runs. The row was selected while the
  // mechanism lived, so Add must notice that it is gone.
  std::thread LOther([&] { LDoomed.reset(); });
  LOther.join();
  LDialog.Add();
  EXPECT_EQ(LDialog.WorkingList().Count(), 0);
  EXPECT_EQ(LDialog.Available().size(), 3u);
}

}  // namespace
}  // namespace Zarn
