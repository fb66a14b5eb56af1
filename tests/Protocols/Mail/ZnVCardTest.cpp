/*
 * Checks how a vCard reader turns lines of text into a card object's names, lists, dates and
 * embedded data. A table of small card bodies is run through one helper that frames the body and
 * reads it, after which a check function looks at the resulting card. Separate tests cover where
 * reading starts and stops, what a second read into the same card keeps, date parsing and the
 * copying of list entries. The last part runs a Python script that makes two cards with vobject
 * and prints both their text and the values vobject read back, so the reader is measured against
 * an independent implementation. That part is skipped when Python or vobject is absent.
 */
#include <Zarn/Protocols/Mail/ZnVCard.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>

#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;

namespace {

/// Reads the lines into ACard, between BEGIN:VCARD and END:VCARD lines.
void ReadCard(TZnVCard& ACard, const std::vector<std::string>& ABody) {
  // The list lives only for this call, yet callers look at SourceLines() afterwards, so the card
  // has to hold its own copies of the lines. Nothing resets ACard here: calling this twice on one
  // card tests what a repeated read adds or replaces.
  TStringList LLines;
  LLines.Add("BEGIN:VCARD");
  for (const auto& LLine : ABody) LLines.Add(LLine);
  LLines.Add("END:VCARD");
  ACard.ReadFromTStrings(&LLines);
}

// Takes the pointer that the card's list accessors return and dereferences it unchecked, so
// AStrings must not be null.
std::vector<std::string> Lines(const TStrings* AStrings) { return ZnTest::Lines(*AStrings); }

// One row of the table: the card's lines without the BEGIN and END lines, and the check to run on
// the card read from them. FName appears in the trace of a failed check, so it should tell the
// rows apart.
struct TCardCase {
  const char* FName;
  std::vector<std::string> FBody;
  std::function<void(const TZnVCard&)> FCheck;
};

// Expected when a telephone line has parameters but none of them is a known word. This differs
// from a line without parameters, which gets tpaVoice.
const TZnPhoneAttributes cNoPhone;

// Each check is a lambda returning void, as the ASSERT macros require. An ASSERT on a Count()
// guards the Items() calls below it: when it fails, it leaves that lambda only, and the table goes
// on with the next row.
const std::vector<TCardCase> cCardCases = {
    {"telephone without parameters is a voice number",
     {"TEL:555"},
     [](const TZnVCard& C) {
       ASSERT_EQ(C.Telephones()->Count(), 1);
       // No parameters at all means the default, voice. The next row shows that the default is not
       // used once a parameter is present.
       EXPECT_EQ(C.Telephones()->Items(0)->PhoneAttributes(), TZnPhoneAttributes({tpaVoice}));
       EXPECT_EQ(C.Telephones()->Items(0)->Number(), "555");
     }},
    {"telephone parameter words",
     {"TEL;WORK;FAX:555", "TEL;TYPE=WORK,FAX:556", "TEL;TYPE=X:557", "tel;pager;isdn:558"},
     [](const TZnVCard& C) {
       ASSERT_EQ(C.Telephones()->Count(), 4);
       EXPECT_EQ(C.Telephones()->Items(0)->PhoneAttributes(), TZnPhoneAttributes({tpaWork, tpaFax}));
       // Version 3.0 names the words' parameter: TYPE=WORK,FAX is both words.
       EXPECT_EQ(C.Telephones()->Items(1)->PhoneAttributes(), TZnPhoneAttributes({tpaWork, tpaFax}));
       // TYPE=X is a parameter with an unknown word: the set stays empty instead of falling back
       // to voice, and the number is still read.
       EXPECT_EQ(C.Telephones()->Items(2)->PhoneAttributes(), cNoPhone);
       EXPECT_EQ(C.Telephones()->Items(2)->Number(), "557");
       // The line is written in lower case throughout, so both the property name and the parameter
       // words must match without regard to case.
       EXPECT_EQ(C.Telephones()->Items(3)->PhoneAttributes(), TZnPhoneAttributes({tpaPager, tpaISDN}));
     }},
    {"address without parameters and its seven fields",
     {"ADR:;;1 Main St;Town;;12345;Land", "ADR;HOME,PREF:Box 9;Ext"},
     [](const TZnVCard& C) {
       ASSERT_EQ(C.Addresses()->Count(), 2);
       const TZnCardAddressItem* A = C.Addresses()->Items(0);
       // An address without parameters gets these four attributes together. The fields below go by
       // position between semicolons: in ";;1 Main St;Town;;12345;Land" the first, second and
       // fifth are empty, and "Land" is the seventh.
       EXPECT_EQ(A->AddressAttributes(), TZnCardAddressAttributes({tatInternational, tatPostal, tatParcel, tatWork}));
       EXPECT_EQ(A->POBox(), "");
       EXPECT_EQ(A->ExtendedAddress(), "");
       EXPECT_EQ(A->StreetAddress(), "1 Main St");
       EXPECT_EQ(A->Locality(), "Town");
       EXPECT_EQ(A->Region(), "");
       EXPECT_EQ(A->PostalCode(), "12345");
       EXPECT_EQ(A->Nation(), "Land");
       const TZnCardAddressItem* B = C.Addresses()->Items(1);
       // HOME,PREF is a comma list without a TYPE= name, and both words count. Given words replace
       // the four default attributes instead of adding to them.
       EXPECT_EQ(B->AddressAttributes(), TZnCardAddressAttributes({tatHome, tatPreferred}));
       EXPECT_EQ(B->POBox(), "Box 9");
       EXPECT_EQ(B->ExtendedAddress(), "Ext");
       // The line has only two of the seven fields. Those it lacks read as empty strings and are
       // no error.
       EXPECT_EQ(B->Nation(), "");
     }},
    {"mailing label",
     {"LABEL;DOM:1 Main St", "LABEL:Elsewhere"},
     [](const TZnVCard& C) {
       ASSERT_EQ(C.MailingLabels()->Count(), 2);
       // DOM alone replaces the defaults, just as for ADR; the second label, without parameters,
       // gets the same four defaults as an address.
       EXPECT_EQ(C.MailingLabels()->Items(0)->AddressAttributes(), TZnCardAddressAttributes({tatDomestic}));
       EXPECT_EQ(Lines(C.MailingLabels()->Items(0)->MailingLabel()), std::vector<std::string>({"1 Main St"}));
       EXPECT_EQ(C.MailingLabels()->Items(1)->AddressAttributes(),
                 TZnCardAddressAttributes({tatInternational, tatPostal, tatParcel, tatWork}));
     }},
    {"e-mail preference and the first type word",
     {"EMAIL;PREF;INTERNET:a@b.c", "EMAIL;X400;INTERNET:d@e.f", "EMAIL:g@h.i"},
     [](const TZnVCard& C) {
       ASSERT_EQ(C.EMailAddresses()->Count(), 3);
       EXPECT_TRUE(C.EMailAddresses()->Items(0)->Preferred());
       // PREF sets the preference and is not taken as the type, although it stands first; INTERNET
       // after it still gives the type.
       EXPECT_EQ(C.EMailAddresses()->Items(0)->EMailType(), ematInternet);
       EXPECT_EQ(C.EMailAddresses()->Items(0)->Address(), "a@b.c");
       // Of two type words the first wins: X400;INTERNET gives X400. The third address has no type
       // word and counts as internet.
       EXPECT_EQ(C.EMailAddresses()->Items(1)->EMailType(), ematX400);
       EXPECT_FALSE(C.EMailAddresses()->Items(1)->Preferred());
       EXPECT_EQ(C.EMailAddresses()->Items(2)->EMailType(), ematInternet);
       EXPECT_EQ(C.EMailAddresses()->Items(2)->Address(), "g@h.i");
     }},
    {"name fields, nicknames and sort string",
     {"N:Surname;Given;Mid One;Dr.;Jr.", "NICKNAME:Bob,,Rob", "SORT-STRING:Sur"},
     [](const TZnVCard& C) {
       const TZnVCardName* N = C.FullName();
       EXPECT_EQ(N->SurName(), "Surname");
       EXPECT_EQ(N->FirstName(), "Given");
       // The third field of N is split at blanks, so "Mid One" becomes two entries. Code that
       // needs the original field has to join them again, as ExpectSameAsVobject does.
       EXPECT_EQ(Lines(N->OtherNames()), std::vector<std::string>({"Mid", "One"}));
       EXPECT_EQ(N->Prefix(), "Dr.");
       EXPECT_EQ(N->Suffix(), "Jr.");
       // The empty piece between the two commas of "Bob,,Rob" adds no entry.
       EXPECT_EQ(Lines(N->NickNames()), std::vector<std::string>({"Bob", "Rob"}));
       EXPECT_EQ(N->SortName(), "Sur");
     }},
    {"short name leaves the missing fields empty",
     {"N:Only"},
     [](const TZnVCard& C) {
       EXPECT_EQ(C.FullName()->SurName(), "Only");
       EXPECT_EQ(C.FullName()->FirstName(), "");
       EXPECT_EQ(C.FullName()->OtherNames()->Count(), 0);
       EXPECT_EQ(C.FullName()->Suffix(), "");
     }},
    {"number reading keeps two decimals",
     {"GEO:47.126;-8.5", "VERSION:3.0", "TZ:-05:00"},
     [](const TZnVCard& C) {
       // The third decimal is cut off, not rounded: 47.126 gives 47.12, where rounding would give
       // 47.13.
       EXPECT_DOUBLE_EQ(C.GeoInfo()->Latitude(), 47.12);
       EXPECT_DOUBLE_EQ(C.GeoInfo()->Longitude(), -8.5);
       EXPECT_DOUBLE_EQ(C.VCardVersion(), 3.0);
       // The time zone stays text, with its sign and leading zero, and does not go through the
       // number reading.
       EXPECT_EQ(C.GeoInfo()->TimeZoneStr(), "-05:00");
     }},
    {"version 2.1, text that is no number counts 0",
     {"VERSION:2.1", "GEO:north;1,234.5"},
     [](const TZnVCard& C) {
       EXPECT_DOUBLE_EQ(C.VCardVersion(), 2.1);
       // "north" counts as 0 and raises no error, unlike a bad date, which throws.
       EXPECT_DOUBLE_EQ(C.GeoInfo()->Latitude(), 0.0);
       // The comma in "1,234.5" is passed over as a thousands separator. It neither ends the
       // number at 1 nor makes the text invalid.
       EXPECT_DOUBLE_EQ(C.GeoInfo()->Longitude(), 1234.5);
     }},
    {"birthday and revision dates",
     {"BDAY:1996-04-15", "REV:19951031T222710Z"},
     [](const TZnVCard& C) {
       EXPECT_DOUBLE_EQ(C.BirthDay(), EncodeDate(1996, 4, 15));
       // A date and time is one number: whole days plus the fraction of the day. 22:27:10 is 80830
       // of 86400 seconds, about 0.9355, which is added to the day's value.
       EXPECT_DOUBLE_EQ(C.RevisionDate(), EncodeDate(1995, 10, 31) + EncodeTime(22, 27, 10, 0));
     }},
    {"quoted-printable note and a folded note",
     {"NOTE;ENCODING=QUOTED-PRINTABLE:one=0D=0Atwo", "NOTE:abc", " def"},
     [](const TZnVCard& C) {
       // The decoded =0D=0A stays inside one entry and does not split the note into two. In the
       // second note the fold's single leading blank goes, so "abc" and " def" join as "abcdef".
       EXPECT_EQ(Lines(C.Comments()), std::vector<std::string>({"one\r\ntwo", "abcdef"}));
     }},
    {"quoted-printable soft line breaks join without decoding across the lines",
     {"NOTE;QUOTED-PRINTABLE;WORK:abc=", "def=3D=", "  1", "FN:After"},
     [](const TZnVCard& C) {
       // "abc=" followed by "def" must not read "=de" as an escape.
       EXPECT_EQ(Lines(C.Comments()), std::vector<std::string>({"abcdef=1"}));
       // The line "  1" has no trailing "=", so the quoted-printable value ends there and FN is
       // read as a property of its own. The blanks before the 1 are dropped in the joined value.
       EXPECT_EQ(C.FullName()->FormattedName(), "After");
     }},
    {"quoted-printable value on the last line",
     {"TEL;ENCODING=QUOTED-PRINTABLE;CELL:55=35"},
     [](const TZnVCard& C) {
       ASSERT_EQ(C.Telephones()->Count(), 1);
       EXPECT_EQ(C.Telephones()->Items(0)->PhoneAttributes(), TZnPhoneAttributes({tpaCellular}));
       // =35 is the escape for the character 5, so 55=35 reads as 555. No further property
       // follows, so the value must also be finished correctly when END:VCARD comes next.
       EXPECT_EQ(C.Telephones()->Items(0)->Number(), "555");
     }},
    {"a fold before a blank keeps the blank",
     {"NOTE:one", "  two", "\tthree"},
     [](const TZnVCard& C) { EXPECT_EQ(Lines(C.Comments()), std::vector<std::string>({"one twothree"})); }},
    {"parameters are no part of a text value",
     {"FN;CHARSET=UTF-8;LANGUAGE=de:Some Name", "TITLE;X-Q=\"a:b\":Boss"},
     [](const TZnVCard& C) {
       EXPECT_EQ(C.FullName()->FormattedName(), "Some Name");
       // The colon inside the quoted parameter \"a:b\" does not start the value; the first one
       // outside the quotes does.
       EXPECT_EQ(C.BusinessInfo()->Title(), "Boss");
     }},
    {"grouped and unknown properties, stray lines",
     {"item1.TEL:555", "X-FOO:bar", "stray text", "FN:Kept"},
     [](const TZnVCard& C) {
       ASSERT_EQ(C.Telephones()->Count(), 1);
       // The group name before the dot is dropped, so item1.TEL is read as TEL.
       EXPECT_EQ(C.Telephones()->Items(0)->Number(), "555");
       // Neither the unknown property nor the line without a colon stops the read, since the line
       // after them still counts.
       EXPECT_EQ(C.FullName()->FormattedName(), "Kept");
     }},
    {"escapes in text and structured values",
     {"N:O\\;Neil;Pat\\,Jo;;;", "FN:a\\\\b\\nc\\qd", "CATEGORIES:x\\,y,z"},
     [](const TZnVCard& C) {
       // An escaped semicolon is part of its field and does not end it. The text must therefore be
       // split before the escapes are resolved, or "O;Neil" would become two fields.
       EXPECT_EQ(C.FullName()->SurName(), "O;Neil");
       EXPECT_EQ(C.FullName()->FirstName(), "Pat,Jo");
       EXPECT_EQ(C.FullName()->FormattedName(), "a\\b\nc\\qd");  // an unknown escape stays
       // The same holds for comma lists: "x\\,y,z" in the source is x\,y,z in the card, and gives
       // the two entries "x,y" and "z".
       EXPECT_EQ(Lines(C.Categories()), std::vector<std::string>({"x,y", "z"}));
     }},
    {"Base64 photo on indented lines",
     {"PHOTO;ENCODING=BASE64;TYPE=GIF:", "    R0lGODlh", "    AQABAA==", "    ", "FN:Next"},
     [](const TZnVCard& C) {
       EXPECT_TRUE(C.Photo()->Base64Encoded());
       // The type keeps its parameter form, TYPE=GIF, and not just the word GIF; ENCODING=BASE64
       // is left out of it.
       EXPECT_EQ(C.Photo()->ObjectType(), "TYPE=GIF");
       // The data stays encoded, one entry for each line, without the indent. The line of blanks
       // adds no entry, and FN after it is read as a normal property.
       EXPECT_EQ(Lines(C.Photo()->EmbeddedData()), std::vector<std::string>({"R0lGODlh", "AQABAA=="}));
       EXPECT_EQ(C.FullName()->FormattedName(), "Next");
     }},
    {"embedded objects by reference and the version 3.0 encoding word",
     {"PHOTO;VALUE=URL:http://example.com/", " me.gif", "LOGO;ENCODING=b;TYPE=PNG:iVBO", "SOUND;URI:cid:x",
      "KEY;X509:MIIB"},
     [](const TZnVCard& C) {
       // A folded address is joined before it is stored: the fold's blank goes and "me.gif"
       // follows the slash directly. A referenced object has no embedded data.
       EXPECT_EQ(C.Photo()->ObjectURL(), "http://example.com/me.gif");
       EXPECT_EQ(C.Photo()->EmbeddedData()->Count(), 0);
       // ENCODING=b, the version 3.0 form, sets the same flag as the 2.1 word BASE64.
       EXPECT_TRUE(C.Logo()->Base64Encoded());
       EXPECT_EQ(C.Logo()->ObjectType(), "TYPE=PNG");
       EXPECT_EQ(Lines(C.Logo()->EmbeddedData()), std::vector<std::string>({"iVBO"}));
       EXPECT_EQ(C.Sound()->ObjectURL(), "cid:x");
       EXPECT_EQ(C.Key()->ObjectType(), "X509");
       // X509 is taken as the type, without a TYPE= name. With no encoding word the flag stays
       // false, even if the data looks like Base64.
       EXPECT_FALSE(C.Key()->Base64Encoded());
     }},
    {"an agent's nested card reads into the same card",
     {"FN:Outer", "TEL:1", "AGENT:", "BEGIN:VCARD", "FN:Inner", "TEL:2", "END:VCARD", "UID:after-agent"},
     [](const TZnVCard& C) {
       // The nested card has no object of its own: its single values overwrite those of the outer
       // card, while its telephones are added to the same list.
       EXPECT_EQ(C.FullName()->FormattedName(), "Inner");
       EXPECT_EQ(C.Telephones()->Count(), 2);
       EXPECT_EQ(C.UniqueID(), "after-agent");  // the outer card goes on after the nested one
     }},
    {"business information, lists and single values",
     {"ORG:Org Inc;Div One;;Div Two", "TITLE:Boss", "ROLE:Lead", "CATEGORIES:a,b,,c", "URL:http://x.example/",
      "URL:", "MAILER:Mailer 1", "PRODID:-//P//EN", "UID:u1", "CLASS:PUBLIC"},
     [](const TZnVCard& C) {
       EXPECT_EQ(C.BusinessInfo()->Organization(), "Org Inc");
       // The first field of ORG is the organization and the rest are divisions; the empty field
       // between them adds none.
       EXPECT_EQ(Lines(C.BusinessInfo()->Divisions()), std::vector<std::string>({"Div One", "Div Two"}));
       EXPECT_EQ(C.BusinessInfo()->Title(), "Boss");
       EXPECT_EQ(C.BusinessInfo()->Role(), "Lead");
       EXPECT_EQ(Lines(C.Categories()), std::vector<std::string>({"a", "b", "c"}));
       // The second URL line has an empty value and adds no entry, so the list holds one address.
       EXPECT_EQ(Lines(C.URLs()), std::vector<std::string>({"http://x.example/"}));
       EXPECT_EQ(C.EMailProgram(), "Mailer 1");
       EXPECT_EQ(C.ProductID(), "-//P//EN");
       EXPECT_EQ(C.UniqueID(), "u1");
       EXPECT_EQ(C.Classification(), "PUBLIC");
     }},
};

TEST(ZnVCardTest, EdgeCaseTable) {
  for (const auto& LCase : cCardCases) {
    SCOPED_TRACE(LCase.FName);
    // A new card for each row keeps lists and flags from leaking into the next one, as reading
    // does not clear them.
    TZnVCard LCard;
    ReadCard(LCard, LCase.FBody);
    LCase.FCheck(LCard);
  }
}

TEST(ZnVCardTest, GatheringStartsAtBeginAndEndsWithTheFirstCard) {
  {
    TZnVCard LCard;
    TStringList LLines;
    LLines.SetText("FN:No card\r\nTEL:1\r\n");
    LCard.ReadFromTStrings(&LLines);
    // Without a BEGIN:VCARD line nothing is gathered, so the properties in the list leave the card
    // untouched and no error is raised.
    EXPECT_EQ(LCard.SourceLines()->Count(), 0);
    EXPECT_EQ(LCard.FullName()->FormattedName(), "");
    EXPECT_EQ(LCard.Telephones()->Count(), 0);
  }
  {
    TZnVCard LCard;
    TStringList LLines;
    LLines.SetText("junk\r\n  begin:vcard  \r\nFN:First\r\n\r\nTEL:1\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Second\r\nTEL:2\r\n"
                   "END:VCARD\r\n");
    LCard.ReadFromTStrings(&LLines);
    // BEGIN is found despite lower case and surrounding blanks, and the line is kept as written.
    // The junk before it and the empty line are left out, and gathering ends at the first
    // END:VCARD, so the second card has no effect.
    EXPECT_EQ(Lines(LCard.SourceLines()),
              std::vector<std::string>({"  begin:vcard  ", "FN:First", "TEL:1", "END:VCARD"}));
    EXPECT_EQ(LCard.FullName()->FormattedName(), "First");
    ASSERT_EQ(LCard.Telephones()->Count(), 1);
    EXPECT_EQ(LCard.Telephones()->Items(0)->Number(), "1");
  }
}

TEST(ZnVCardTest, ASecondReadAddsAndOverwrites) {
  TZnVCard LCard;
  ReadCard(LCard, {"FN:One", "TEL:1", "UID:u1", "PHOTO;BASE64:AAAA"});
  // This card lacks UID and gives PHOTO without an encoding word, to show what survives from the
  // first read.
  ReadCard(LCard, {"FN:Two", "TEL:2", "PHOTO:BBBB"});
  EXPECT_EQ(LCard.FullName()->FormattedName(), "Two");
  EXPECT_EQ(LCard.UniqueID(), "u1");
  EXPECT_EQ(LCard.Telephones()->Count(), 2);
  // The flag set by the first photo stays on although the second has no BASE64 word, and the data
  // of both ends up in one list.
  EXPECT_TRUE(LCard.Photo()->Base64Encoded());
  EXPECT_EQ(Lines(LCard.Photo()->EmbeddedData()), std::vector<std::string>({"AAAA", "BBBB"}));
  // Unlike the other lists, the source lines are replaced by each read: BEGIN, three properties
  // and END make 5, where adding to the first read's 6 would give 11.
  EXPECT_EQ(LCard.SourceLines()->Count(), 5);
}

TEST(ZnVCardTest, BadDateStopsTheReadKeepingEarlierMembers) {
  TZnVCard LCard;
  // BDAY needs the hyphens here, and the exception passes through the reader to the caller. FN,
  // read before it, is kept; TEL, after it, is never reached, so a card can be left half filled.
  EXPECT_THROW(ReadCard(LCard, {"FN:Kept", "BDAY:19960415", "TEL:1"}), EConvertError);
  EXPECT_EQ(LCard.FullName()->FormattedName(), "Kept");
  EXPECT_EQ(LCard.Telephones()->Count(), 0);
}

TEST(ZnVCardTest, ParseDateTimeStamp) {
  struct TGood {
    const char* FText;
    TDateTime FValue;
  };
  // Date and time may be written with or without separators when a time follows. The zone is not
  // applied: -05:00 gives the same value as Z. 2000-02-29 is valid because a century year
  // divisible by 400 is a leap year.
  const TGood cGood[] = {
      {"1996-04-15", EncodeDate(1996, 4, 15)},
      {"19951031T222710Z", EncodeDate(1995, 10, 31) + EncodeTime(22, 27, 10, 0)},
      {"1995-10-31T22:27:10Z", EncodeDate(1995, 10, 31) + EncodeTime(22, 27, 10, 0)},
      {"1995-10-31T22:27:10-05:00", EncodeDate(1995, 10, 31) + EncodeTime(22, 27, 10, 0)},
      {"2000-02-29Z", EncodeDate(2000, 2, 29)},
  };
  for (const auto& LCase : cGood) {
    SCOPED_TRACE(LCase.FText);
    EXPECT_DOUBLE_EQ(ParseDateTimeStamp(LCase.FText), LCase.FValue);
  }
  // Fields that are no numbers, fields past the end of a short text and impossible values.
  const char* const cBad[] = {"19960415",        "1996-04-15T12:30", "",           "1",
                              "1996-04",         "1996-4-15",        "1996-13-01", "1995-10-31T25:00:00",
                              "abcd-ef-gh",      "19951031T22",      "19951031T",  "-001-01-01",
                              "1999-02-29",      "0000-01-01"};
  // A date alone needs its hyphens and two-digit fields, and a time must go down to the seconds.
  // Values are checked as well as form: month 13, hour 25, year 0 and February 29 of 1999 fail
  // with the same exception type as text that is no number.
  for (const char* LText : cBad) {
    SCOPED_TRACE(LText);
    EXPECT_THROW(ParseDateTimeStamp(LText), EConvertError);
  }
}

TEST(ZnVCardTest, ItemAssignmentCopiesOnlyItsOwnClass) {
  TZnVCard LCard;
  ReadCard(LCard, {"EMAIL;X400;PREF:a@b", "EMAIL:c@d", "TEL;CAR:9", "ADR;INTL:1;2;3;4;5;6;7", "LABEL;PARCEL:L1"});
  // Overwrites the second entry with the contents of the first; address, type and preference must
  // all come across.
  LCard.EMailAddresses()->SetItems(1, LCard.EMailAddresses()->Items(0));
  EXPECT_EQ(LCard.EMailAddresses()->Items(1)->Address(), "a@b");
  EXPECT_EQ(LCard.EMailAddresses()->Items(1)->EMailType(), ematX400);
  EXPECT_TRUE(LCard.EMailAddresses()->Items(1)->Preferred());

  TZnVCard LOther;
  // The source item belongs to another card's list, so this copies values between cards and leaves
  // the source in place.
  LOther.Telephones()->Add()->Assign(LCard.Telephones()->Items(0));
  EXPECT_EQ(LOther.Telephones()->Items(0)->Number(), "9");
  EXPECT_EQ(LOther.Telephones()->Items(0)->PhoneAttributes(), TZnPhoneAttributes({tpaCar}));
  LOther.Addresses()->Add()->Assign(LCard.Addresses()->Items(0));
  EXPECT_EQ(LOther.Addresses()->Items(0)->Nation(), "7");
  EXPECT_EQ(LOther.Addresses()->Items(0)->AddressAttributes(), TZnCardAddressAttributes({tatInternational}));
  LOther.MailingLabels()->Add()->Assign(LCard.MailingLabels()->Items(0));
  EXPECT_EQ(Lines(LOther.MailingLabels()->Items(0)->MailingLabel()), std::vector<std::string>({"L1"}));
  // The list's owner is the card it came from, so its address must equal that of LCard.
  EXPECT_EQ(LCard.EMailAddresses()->GetOwner(), &LCard);

  // Assigning between unlike item classes throws instead of copying what they might share. Add()
  // runs before Assign(), so the throw comes after the new entry was asked for.
  EXPECT_THROW(LOther.EMailAddresses()->Add()->Assign(LCard.Telephones()->Items(0)), EConvertError);
  EXPECT_THROW(LOther.Telephones()->Items(0)->Assign(LCard.EMailAddresses()->Items(0)), EConvertError);
}

// ---------------------------------------------------------------------------------------
// Cards written by python3-vobject (version 3.0) and by a script in the version 2.1 form,
// each read back by vobject, which says what the card holds.

const char* const cVobjectScript = R"PY(
import sys, base64, binascii
try:
    import vobject
except ImportError:
    print("NOVOBJECT")
    sys.exit(0)

def h(v):
    if isinstance(v, str):
        v = v.encode('utf-8')
    return v.hex()

def report(text):
    c = vobject.readOne(text, allowQP=True)
    out = ["CARD " + h(text)]
    n = c.n.value
    out.append("N " + h(";".join([n.family, n.given, n.additional, n.prefix, n.suffix])))
    out.append("FN " + h(c.fn.value))
    for t in c.contents.get('tel', []):
        out.append("TEL " + h(t.value))
    for e in c.contents.get('email', []):
        out.append("EMAIL " + h(e.value))
    for a in c.contents.get('adr', []):
        v = a.value
        out.append("ADR " + h(";".join([v.box, v.extended, v.street, v.city, v.region, v.code, v.country])))
    for x in c.contents.get('note', []):
        out.append("NOTE " + h(x.value))
    for x in c.contents.get('org', []):
        out.append("ORG " + h(";".join(x.value)))
    for x in c.contents.get('photo', []):
        v = x.value
        if isinstance(v, str):
            v = base64.b64decode("".join(v.split()))
        out.append("PHOTO " + h(v))
    print("\n".join(out))
    return text

c = vobject.vCard()
c.add('n').value = vobject.vcard.Name(family='Doe', given='John', additional='Q Middle', prefix='Dr.', suffix='Jr.')
c.add('fn').value = 'John Doe'
t = c.add('tel'); t.value = '+1 555 1234'; t.type_param = ['WORK', 'VOICE']
t = c.add('tel'); t.value = '555-0000'; t.type_param = 'HOME'
e = c.add('email'); e.value = 'john@example.com'; e.type_param = 'INTERNET'
e = c.add('email'); e.value = 'jd@example.net'
# A grouped property, as address books export them.
e = c.add('email', group='item1'); e.value = 'grouped@example.org'; e.type_param = 'INTERNET'
# Commas, semicolons, backslashes and line ends are escaped in the written card.
c.add('org').value = ['Example, Inc.', 'Sales; Support', 'back\\slash']
a = c.add('adr')
a.value = vobject.vcard.Address(street='1 Main St', city='Town', region='RG', code='12345', country='Land')
a.type_param = 'HOME'
# Long enough to be folded, with blanks where the folds fall.
c.add('note').value = 'n' * 69 + '  two blanks before this and ' + 'm' * 45 + ' ' + 'k' * 60 + ' end'
c.add('note').value = 'one, two; three \\ four\nnext line'
p = c.add('photo'); p.value = bytes(range(256)); p.encoding_param = 'b'; p.type_param = 'JPEG'
text3 = report(c.serialize())

note = 'Caf\u00e9 first line\r\nsecond line ' + 'q' * 80 + ' = sign'
qp = binascii.b2a_qp(note.encode('utf-8'), istext=False).decode('ascii').replace('\n', '\r\n')
b64 = base64.b64encode(bytes(range(200))).decode('ascii')
# The parameters before ENCODING are no part of the value.
lines = ['BEGIN:VCARD', 'VERSION:2.1', 'N:Smith;Ann;;;', 'FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Dr. J=C3=BCrgen',
         'TEL;WORK;FAX:555-1', 'TEL;CELL:555-2',
         'EMAIL;INTERNET;PREF:ann@example.org', 'item2.EMAIL;type=INTERNET:other@example.org',
         'ADR;WORK:;;2 High St;City;;999;Nation',
         'NOTE;ENCODING=QUOTED-PRINTABLE:' + qp, 'PHOTO;ENCODING=BASE64;TYPE=GIF:']
lines += ['    ' + b64[i:i + 60] for i in range(0, len(b64), 60)]
lines += ['', 'END:VCARD']
report('\r\n'.join(lines) + '\r\n')
)PY";

// A card's text as the script made it, and the values vobject read from it, grouped by key in the
// order reported. The script joins the parts of N, ADR and ORG with semicolons into one value
// each.
struct TVobjectCard {
  std::string FText;
  std::map<std::string, std::vector<std::string>> FValues;
};

/// The cards the script made and what vobject read from each; false when vobject is absent.
bool VobjectCards(std::vector<TVobjectCard>& VCards, std::string& VWhy) {
  const std::string LPython = "/usr/bin/python3";
  // A false result with VWhy filled means a tool is absent and the test should be skipped. False
  // with VWhy empty means a failure that has already been recorded.
  if (::access(LPython.c_str(), X_OK) != 0) {
    VWhy = "/usr/bin/python3 is not installed";
    return false;
  }
  ZnTest::TZnTempDir LDir;
  std::string LOutput;
  const int LCode = ZnTest::RunProgram({LPython, "-c", cVobjectScript}, LOutput, LDir.Path());
  // Passing 0 as the position makes rfind a test for a prefix. The script exits with code 0 in
  // this case, so the exit code could not tell.
  if (LOutput.rfind("NOVOBJECT", 0) == 0) {
    VWhy = "python3-vobject is not installed";
    return false;
  }
  EXPECT_EQ(LCode, 0) << LOutput;
  TStringList LLines;
  LLines.SetText(LOutput);
  for (int I = 0; I < LLines.Count(); ++I) {
    const std::string LLine = LLines[I];
    const size_t LBlank = LLine.find(' ');
    if (LBlank == std::string::npos) continue;
    const std::string LKey = LLine.substr(0, LBlank);
    static const std::vector<std::string> cKeys = {"CARD", "N", "FN", "TEL", "EMAIL", "ADR", "NOTE", "ORG", "PHOTO"};
    if (std::find(cKeys.begin(), cKeys.end(), LKey) == cKeys.end()) continue;  // a traceback's lines
    // The script prints values as hex pairs, so line ends, blanks and UTF-8 bytes survive output
    // that is read line by line. For example, "TEL 3535" gives the key TEL and the value "55".
    const std::string LValue = ZnTest::FromHexPairs(LLine.substr(LBlank + 1));
    if (LKey == "CARD") {
      // A CARD line opens a new entry, and the values after it go to the latest one, so the script
      // must print CARD before the card's values.
      VCards.push_back({LValue, {}});
    } else if (!VCards.empty()) {
      VCards.back().FValues[LKey].push_back(LValue);
    }
  }
  // The caller indexes cards 0 and 1 without a check, so anything but two is a failure here and
  // returns false.
  EXPECT_EQ(VCards.size(), 2u) << LOutput;
  return VCards.size() == 2;
}

/// Compares what the reader made of the card with what vobject reported.
void ExpectSameAsVobject(const TZnVCard& ACard, const TVobjectCard& AExpected) {
  // A key vobject did not report gives an empty list, which equals an empty list from the reader;
  // a property that only one side found makes the comparison fail.
  auto LValues = [&](const char* AKey) {
    const auto LFound = AExpected.FValues.find(AKey);
    return LFound == AExpected.FValues.end() ? std::vector<std::string>() : LFound->second;
  };
  const TZnVCardName* N = ACard.FullName();
  std::string LOthers;
  // The reader split this field at blanks, so the words are joined again: "Q" and "Middle" become
  // "Q Middle", as vobject reports it.
  for (int I = 0; I < N->OtherNames()->Count(); ++I) LOthers += (I ? " " : "") + N->OtherNames()->Get(I);
  EXPECT_EQ(std::vector<std::string>(
                {N->SurName() + ";" + N->FirstName() + ";" + LOthers + ";" + N->Prefix() + ";" + N->Suffix()}),
            LValues("N"));
  EXPECT_EQ(std::vector<std::string>({N->FormattedName()}), LValues("FN"));
  std::vector<std::string> LGot;
  for (int I = 0; I < ACard.Telephones()->Count(); ++I) LGot.push_back(ACard.Telephones()->Items(I)->Number());
  EXPECT_EQ(LGot, LValues("TEL"));
  LGot.clear();
  for (int I = 0; I < ACard.EMailAddresses()->Count(); ++I) LGot.push_back(ACard.EMailAddresses()->Items(I)->Address());
  EXPECT_EQ(LGot, LValues("EMAIL"));
  LGot.clear();
  for (int I = 0; I < ACard.Addresses()->Count(); ++I) {
    const TZnCardAddressItem* A = ACard.Addresses()->Items(I);
    LGot.push_back(A->POBox() + ";" + A->ExtendedAddress() + ";" + A->StreetAddress() + ";" + A->Locality() + ";" +
                   A->Region() + ";" + A->PostalCode() + ";" + A->Nation());
  }
  EXPECT_EQ(LGot, LValues("ADR"));
  EXPECT_EQ(Lines(ACard.Comments()), LValues("NOTE"));
  LGot.clear();
  // The second card has no ORG line. Adding an empty organization here would compare one empty
  // string with no value at all and fail.
  if (!ACard.BusinessInfo()->Organization().empty()) {
    std::string LOrg = ACard.BusinessInfo()->Organization();
    const TStrings* LDivisions = ACard.BusinessInfo()->Divisions();
    for (int I = 0; I < LDivisions->Count(); ++I) LOrg += ";" + LDivisions->Get(I);
    LGot.push_back(LOrg);
  }
  EXPECT_EQ(LGot, LValues("ORG"));
  // The lines are joined before decoding because Base64 works in groups of four characters and a
  // line may end inside a group. Decoding line by line could then give wrong bytes.
  std::string LPhoto;
  for (int I = 0; I < ACard.Photo()->EmbeddedData()->Count(); ++I) LPhoto += ACard.Photo()->EmbeddedData()->Get(I);
  TZnDecoderMIME LBase64;
  EXPECT_EQ(std::vector<std::string>({LBase64.DecodeString(LPhoto)}), LValues("PHOTO"));
  EXPECT_TRUE(ACard.Photo()->Base64Encoded());
}

TEST(ZnVCardTest, CardsWrittenByVobject) {
  std::vector<TVobjectCard> LCards;
  std::string LWhy;
  if (!VobjectCards(LCards, LWhy)) {
    // A reason means a missing tool, so the test is skipped. Without one, the helper has already
    // recorded a failure and the test just ends.
    if (!LWhy.empty()) GTEST_SKIP() << LWhy;
    return;
  }
  // Version 3.0 as vobject writes it.
  {
    SCOPED_TRACE("version 3.0");
    TStringList LLines;
    LLines.SetText(LCards[0].FText);
    TZnVCard LCard;
    LCard.ReadFromTStrings(&LLines);
    // Compares the values only; the attributes, types and version are not among what the script
    // reports and are checked separately below.
    ExpectSameAsVobject(LCard, LCards[0]);
    EXPECT_DOUBLE_EQ(LCard.VCardVersion(), 3.0);
    ASSERT_EQ(LCard.Telephones()->Count(), 2);
    // TYPE=WORK,VOICE: both words count.
    EXPECT_EQ(LCard.Telephones()->Items(0)->PhoneAttributes(), TZnPhoneAttributes({tpaWork, tpaVoice}));
    EXPECT_EQ(LCard.EMailAddresses()->Items(2)->EMailType(), ematInternet);
    EXPECT_EQ(LCard.Photo()->ObjectType(), "TYPE=JPEG");
  }
  // Version 2.1: parameter words without names, a quoted-printable note over soft line
  // breaks, a quoted-printable name after a charset, a grouped address, Base64 on indented
  // lines.
  {
    SCOPED_TRACE("version 2.1");
    TStringList LLines;
    LLines.SetText(LCards[1].FText);
    TZnVCard LCard;
    LCard.ReadFromTStrings(&LLines);
    ExpectSameAsVobject(LCard, LCards[1]);
    EXPECT_DOUBLE_EQ(LCard.VCardVersion(), 2.1);
    ASSERT_EQ(LCard.Telephones()->Count(), 2);
    EXPECT_EQ(LCard.Telephones()->Items(0)->PhoneAttributes(), TZnPhoneAttributes({tpaWork, tpaFax}));
    EXPECT_EQ(LCard.Telephones()->Items(1)->PhoneAttributes(), TZnPhoneAttributes({tpaCellular}));
    ASSERT_EQ(LCard.EMailAddresses()->Count(), 2);
    EXPECT_TRUE(LCard.EMailAddresses()->Items(0)->Preferred());
    EXPECT_FALSE(LCard.EMailAddresses()->Items(1)->Preferred());  // the grouped one
    // A single WORK gives just that attribute, without the defaults of an address that has no
    // parameters.
    EXPECT_EQ(LCard.Addresses()->Items(0)->AddressAttributes(), TZnCardAddressAttributes({tatWork}));
    EXPECT_EQ(LCard.Photo()->ObjectType(), "TYPE=GIF");
  }
  // Both cards in one list: the first is read alone; the second from where it begins.
  {
    SCOPED_TRACE("two cards in one list");
    TStringList LLines;
    // The first text has to end with a line end, or its END:VCARD and the next BEGIN:VCARD would
    // merge into one line.
    LLines.SetText(LCards[0].FText + LCards[1].FText);
    TZnVCard LFirst;
    LFirst.ReadFromTStrings(&LLines);
    ExpectSameAsVobject(LFirst, LCards[0]);
    while (LLines.Count() > 0 && UpperCase(Trim(LLines[0])) != "END:VCARD") LLines.Delete(0);
    // The loop stops at the first card's END:VCARD; removing that line too leaves the second
    // card's BEGIN:VCARD at the head of the list. This relies on the first read having left the
    // list unchanged.
    LLines.Delete(0);
    TZnVCard LSecond;
    LSecond.ReadFromTStrings(&LLines);
    ExpectSameAsVobject(LSecond, LCards[1]);
  }
}

}  // namespace
