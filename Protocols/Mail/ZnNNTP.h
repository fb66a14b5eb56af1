#pragma once
// The news client (NNTP, RFC 977 with the common extensions of RFC 2980, STARTTLS and
// AUTHINFO USER/PASS): connects and reads the greeting as a posting permission, switches
// the server's mode, asks for the extension list, optionally starts TLS and logs in, then
// lists and selects groups and articles, fetches articles, heads and bodies (into a
// TZnMessage, a string list or a stream), reads overview and header data, and posts,
// offers (IHAVE) or streams (CHECK, TAKETHIS) articles.
//
// Any command answered 480 or 450 (authentication required) is sent again once after an
// AUTHINFO login with Username and Password. Every text that goes into a command line
// (group names, message ids, ranges, header names, the login) is checked first: one holding
// CR, LF or NUL raises EZnException before anything is sent.
//
// The event forms of the listings read to the listing's "." line even when a handler stops
// them early (the rest is read and dropped), so that the next command gets its own reply.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <Zarn/Core/ZnReplyRFC.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Mail/ZnMessageClient.h>

namespace Zarn {

/// mtStream: MODE STREAM; mtReader: MODE READER; mtIHAVE: no MODE command.
enum TZnModeType { mtStream, mtIHAVE, mtReader };
enum TZnNNTPPermission { crCanPost, crNoPost, crAuthRequired, crTempUnavailable };
enum TZnModeSetResult { mrCanStream, mrNoStream, mrCanIHAVE, mrNoIHAVE, mrCanPost, mrNoPost };

using TZnEvenTZnNewsgroupList = std::function<void(const std::string& ANewsgroup, int32_t ALow, int32_t AHigh,
                                                   const std::string& AType, bool& ACanContinue)>;
using TZnEventNewNewsList = std::function<void(const std::string& AMsgID, bool& ACanContinue)>;
using TZnEventXHDREntry = std::function<void(const std::string& AHeader, const std::string& AMsg,
                                             const std::string& AHeaderData, bool& ACanContinue)>;
using TZnEventXOVER = std::function<void(int32_t AArticleIndex, const std::string& ASubject, const std::string& AFrom,
                                         TDateTime ADate, const std::string& AMsgId, const std::string& AReferences,
                                         int32_t AByteCount, int32_t ALineCount, const std::string& AExtraData,
                                         bool& VCanContinue)>;

ZN_EXCEPTION_CLASS(EZnNNTPException, EZnException);
ZN_TLS_EXCEPTION_CLASS(EZnNNTPNoOnNewGroupsList, EZnNNTPException, RSNNTPNoOnNewGroupsList);
ZN_TLS_EXCEPTION_CLASS(EZnNNTPNoOnNewNewsList, EZnNNTPException, RSNNTPNoOnNewNewsList);
ZN_TLS_EXCEPTION_CLASS(EZnNNTPNoOnNewsgroupList, EZnNNTPException, RSNNTPNoOnNewsgroupList);
ZN_TLS_EXCEPTION_CLASS(EZnNNTPNoOnXHDREntry, EZnNNTPException, RSNNTPNoOnXHDREntry);
ZN_TLS_EXCEPTION_CLASS(EZnNNTPNoOnXOVER, EZnNNTPException, RSNNTPNoOnXOVER);
ZN_TLS_EXCEPTION_CLASS(EZnNNTPStringListNotInitialized, EZnNNTPException, RSNNTPStringListNotInitialized);

/// A 502 greeting: the server refuses this client.
class EZnNNTPConnectionRefused : public EZnReplyRFCError {
public:
  explicit EZnNNTPConnectionRefused(const std::string& AMsg = RSNNTPConnectionRefused)
      : EZnReplyRFCError(502, AMsg) {}
  ZN_EXCEPTION_RAISERS(EZnNNTPConnectionRefused)
};

/// The pieces of one line of a listing, as the event forms report them. Exposed for tests
/// and fuzzing; each reads any text without raising.
struct TZnNNTPGroupLine {
  std::string Name;
  uint32_t High = 0;
  uint32_t Low = 0;
  std::string Type;
};
TZnNNTPGroupLine ZnNNTPParseGroupLine(const std::string& ALine);

struct TZnNNTPOverviewLine {
  uint32_t ArticleIndex = 0;
  std::string Subject;
  std::string From;
  TDateTime Date = 0;
  std::string MsgId;
  std::string References;
  uint32_t ByteCount = 0;
  uint32_t LineCount = 0;
  std::string ExtraData;
};
TZnNNTPOverviewLine ZnNNTPParseOverviewLine(const std::string& ALine);

/// An XHDR/HDR line: the article (number or id) before the first blank, the value after it.
void ZnNNTPParseHeaderLine(const std::string& ALine, std::string& VArticle, std::string& VValue);
/// The first three words of a 211 text as count, first and last (0 when missing).
void ZnNNTPParseGroupReply(const std::string& AText, uint32_t& VCount, uint32_t& VFirst, uint32_t& VLast);
/// "yymmdd hhnnss[ GMT][ <distributions>]", the date of NEWGROUPS and NEWNEWS.
std::string ZnNNTPDateText(TDateTime ADate, bool AGMT, const std::string& ADistributions);

class TZnNNTP : public TZnMessageClient {
public:
  /// Port 119 (563 with implicit TLS), Mode mtReader.
  explicit TZnNNTP(TComponent* AOwner = nullptr);

  // -- Properties

  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& AValue) { FUsername = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  /// Log in right after connecting.
  bool ForceAuth() const { return FForceAuth; }
  void SetForceAuth(bool AValue) { FForceAuth = AValue; }
  TZnModeType Mode() const { return FMode; }
  void SetMode(TZnModeType AValue) { FMode = AValue; }
  /// The "X-Newsreader" header Post(TZnMessage*) puts into the message; '' for none.
  const std::string& NewsAgent() const { return FNewsAgent; }
  void SetNewsAgent(const std::string& AValue) { FNewsAgent = AValue; }

  int32_t GreetingReplyCode() const { return FGreetingReplyCode; }
  TZnNNTPPermission ServerPermission() const { return FServerPermission; }
  TZnModeSetResult ModeOutcome() const { return FModeOutcome; }
  /// From the last SelectGroup.
  uint32_t ArticleCount() const { return FArticleCount; }
  uint32_t FirstArticle() const { return FFirstArticle; }
  uint32_t LastArticle() const { return FLastArticle; }
  /// The extension list names OVER, HDR.
  bool OverSupported() const { return FOverSupported; }
  bool HdrSupported() const { return FHdrSupported; }

  TZnEvenTZnNewsgroupList OnNewsgroupList;
  TZnEvenTZnNewsgroupList OnNewGroupsList;
  TZnEventNewNewsList OnNewNewsList;
  TZnEventXHDREntry OnXHDREntry;
  TZnEventXOVER OnXOVER;

  // -- Session

  /// Connects, reads the greeting, sets the mode, reads the extension list, starts TLS as
  /// UseTLS asks and logs in with ForceAuth. A 502 greeting raises EZnNNTPConnectionRefused;
  /// any failure after the greeting disconnects before it is raised again.
  void Connect() override;
  using TZnMessageClient::Connect;
  /// Sends AOut; a 480 or 450 answer is followed by the AUTHINFO login and AOut once more.
  int16_t SendCmd(std::string AOut, const std::vector<int16_t>& AResponse) override;
  using TZnMessageClient::SendCmd;
  /// The extension list names STARTTLS.
  bool GetSupportsTLS() override;

  // -- Groups and articles

  /// GROUP: sets ArticleCount, FirstArticle and LastArticle.
  void SelectGroup(const std::string& AGroup);
  /// STAT n; False when there is no such article (423).
  bool SelectArticle(int32_t AMsgNo);
  /// NEXT and LAST; False at the end of the group (421, 422).
  bool Next();
  bool Previous();

  void GetNewsgroupList();
  void GetNewsgroupList(TStrings* AList);
  void GetNewsgroupList(TStream* AStream);
  void GetNewGroupsList(TDateTime ADate, bool AGMT, const std::string& ADistributions);
  void GetNewGroupsList(TDateTime ADate, bool AGMT, const std::string& ADistributions, TStrings* AList);
  void GetNewNewsList(const std::string& ANewsgroups, TDateTime ADate, bool AGMT, const std::string& ADistributions);
  void GetNewNewsList(const std::string& ANewsgroups, TDateTime ADate, bool AGMT, const std::string& ADistributions,
                      TStrings* AList);
  void GetOverviewFMT(TStrings* AList);

  /// OVER when OverSupported, else XOVER; ARange "n", "n-" or "n-m" ('' the current article).
  void XOVER(const std::string& ARange);
  void XOVER(const std::string& ARange, TStrings* AList);
  void XOVER(const std::string& ARange, TStream* AStream);
  /// HDR when HdrSupported, else XHDR.
  void XHDR(const std::string& AHeader, const std::string& ARange);
  void XHDR(const std::string& AHeader, const std::string& ARange, TStrings* AList);

  // Without an argument: the current article (anything but success raises; the result is
  // True). With a number or a message id (angle brackets added when missing): False when
  // the article is not there, and nothing is read.
  bool GetArticle(TZnMessage* AMsg);
  bool GetArticle(int32_t AMsgNo, TZnMessage* AMsg);
  bool GetArticle(const std::string& AMsgID, TZnMessage* AMsg);
  bool GetArticle(TStrings* AMsg);
  bool GetArticle(int32_t AMsgNo, TStrings* AMsg);
  bool GetArticle(const std::string& AMsgID, TStrings* AMsg);
  bool GetArticle(TStream* AMsg);
  bool GetArticle(int32_t AMsgNo, TStream* AMsg);
  bool GetArticle(const std::string& AMsgID, TStream* AMsg);
  bool GetBody(TZnMessage* AMsg);
  bool GetBody(int32_t AMsgNo, TZnMessage* AMsg);
  bool GetBody(const std::string& AMsgID, TZnMessage* AMsg);
  bool GetBody(TStrings* AMsg);
  bool GetBody(int32_t AMsgNo, TStrings* AMsg);
  bool GetBody(const std::string& AMsgID, TStrings* AMsg);
  bool GetBody(TStream* AMsg);
  bool GetBody(int32_t AMsgNo, TStream* AMsg);
  bool GetBody(const std::string& AMsgID, TStream* AMsg);
  bool GetHeader(TZnMessage* AMsg);
  bool GetHeader(int32_t AMsgNo, TZnMessage* AMsg);
  bool GetHeader(const std::string& AMsgID, TZnMessage* AMsg);
  bool GetHeader(TStrings* AMsg);
  bool GetHeader(int32_t AMsgNo, TStrings* AMsg);
  bool GetHeader(const std::string& AMsgID, TStrings* AMsg);
  bool GetHeader(TStream* AMsg);
  bool GetHeader(int32_t AMsgNo, TStream* AMsg);
  bool GetHeader(const std::string& AMsgID, TStream* AMsg);

  // -- Posting and transfer

  /// POST (340), the message, "." (240).
  void Post(TZnMessage* AMsg);
  /// POST, the stream from its start as it is (dot-stuffed, CR LF line ends), ".".
  void Post(TStream* AStream);
  /// IHAVE with the article's Message-ID (335), the lines dot-stuffed and "."; the server's
  /// answer to the transfer is left in LastCmdResult, unchecked.
  void IHAVE(TStrings* AMsg);
  /// One CHECK line per id, written without waiting; then one raw answer line per id is
  /// appended to AResponses.
  void Check(TStrings* AMsgIDs, TStrings* AResponses);
  /// TAKETHIS, the stream as it is, "." (239).
  void TakeThis(const std::string& AMsgID, TStream* AMsg);

protected:
  /// "Quit", requiring 205.
  void DisconnectNotifyPeer() override;

private:
  enum class TTarget { Message, Strings, Stream };
  bool Retrieve(const std::string& ACommand, int16_t ASuccess, const std::string& AArgument, bool AByNumber,
                TObject* ATarget, TTarget AKind);
  void AfterGreeting(bool ALoginDone);
  void SetModeAndExtensions();
  void AuthInfo();
  /// The next line of a listing with dot-stuffing removed; False at its "." line.
  bool ListLine(std::string& VLine);
  /// Reads the rest of a listing up to its "." line.
  void SkipListing();
  /// AEach for every line of a listing until it returns False; then the rest is skipped.
  void ReadListing(const std::function<bool(const std::string&)>& AEach);
  void ReadGroupLines(const TZnEvenTZnNewsgroupList& AEvent);
  void SendXHDR(const std::string& AHeader, const std::string& ARange);
  std::string ListingCommand(const std::string& AWord, const std::string& AArgs) const;

  std::string FUsername;
  std::string FPassword;
  bool FForceAuth = false;
  TZnModeType FMode = mtReader;
  std::string FNewsAgent;
  int32_t FGreetingReplyCode = 0;
  TZnNNTPPermission FServerPermission = crNoPost;
  TZnModeSetResult FModeOutcome = mrNoPost;
  uint32_t FArticleCount = 0;
  uint32_t FFirstArticle = 0;
  uint32_t FLastArticle = 0;
  bool FOverSupported = false;
  bool FHdrSupported = false;
  bool FInAuthInfo = false;
};

}  // namespace Zarn
