// The run-time binding of OpenSSL: one table of entry points, bound through GSSLResolver.
//
// OpenSSL 3 marks some of the entry points bound here (DES, TLS 1.0 methods, a few error
// texts) deprecated; this file only checks their types against the declarations, so the
// deprecation warnings are silenced here and nowhere else.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <Zarn/Protocols/Foundation/ZnSSLOpenSSLHeaders.h>

#include <dlfcn.h>

#include <mutex>
#include <type_traits>
#include <vector>

namespace Zarn {

// The written-out types of the deprecated entry points are the declared ones.
static_assert(std::is_same_v<decltype(&TLSv1_method), TZnSslMethodFunc>);
// A mismatch stops the build here. Slot later erases the type of each global to void**, so no
// later step would notice an entry point bound to a pointer of another signature.
static_assert(std::is_same_v<decltype(&DES_set_odd_parity), TZnDESSetOddParityFunc>);
static_assert(std::is_same_v<decltype(&DES_ecb_encrypt), TZnDESEcbEncryptFunc>);
static_assert(std::is_same_v<decltype(&ERR_func_error_string), TZnSslFuncErrorStringFunc>);
static_assert(std::is_same_v<decltype(&ERR_load_ERR_strings), TZnSslLoadStringsFunc>);

// ---------------------------------------------------------------------------------------
// The globals

decltype(&SSL_CTX_set_cipher_list) ZnSslCtxSetCipherList = nullptr;
decltype(&SSL_CTX_new) ZnSslCtxNew = nullptr;
decltype(&SSL_CTX_free) ZnSslCtxFree = nullptr;
decltype(&SSL_set_fd) ZnSslSetFd = nullptr;
decltype(&SSL_CTX_use_PrivateKey_file) ZnSslCtxUsePrivateKeyFile = nullptr;
decltype(&SSL_CTX_use_certificate_file) ZnSslCtxUseCertificateFile = nullptr;
// This global never holds an OpenSSL export. Load puts LoadErrorStringsShim here once
// OPENSSL_init_ssl has been found in libssl.
TZnSslLoadStringsFunc ZnSslLoadErrorStrings = nullptr;
decltype(&SSL_state_string_long) ZnSslStateStringLong = nullptr;
decltype(&SSL_get1_peer_certificate) ZnSslGetPeerCertificate = nullptr;
decltype(&SSL_CTX_set_verify) ZnSslCtxSetVerify = nullptr;
decltype(&SSL_CTX_set_verify_depth) ZnSslCtxSetVerifyDepth = nullptr;
decltype(&SSL_CTX_get_verify_depth) ZnSslCtxGetVerifyDepth = nullptr;
decltype(&SSL_CTX_set_default_passwd_cb) ZnSslCtxSetDefaultPasswdCb = nullptr;
decltype(&SSL_CTX_set_default_passwd_cb_userdata) ZnSslCtxSetDefaultPasswdCbUserdata = nullptr;
decltype(&SSL_CTX_check_private_key) ZnSslCtxCheckPrivateKeyFile = nullptr;
decltype(&SSL_new) ZnSslNew = nullptr;
decltype(&SSL_free) ZnSslFree = nullptr;
decltype(&SSL_accept) ZnSslAccept = nullptr;
decltype(&SSL_connect) ZnSslConnect = nullptr;
decltype(&SSL_read) ZnSslRead = nullptr;
decltype(&SSL_peek) ZnSslPeek = nullptr;
decltype(&SSL_write) ZnSslWrite = nullptr;
decltype(&SSL_get_error) ZnSslGetError = nullptr;
// After Load the SSL 2 and SSL 3 globals hold NoMethodShim, so calling one is valid and gives
// nullptr. The pointer being set therefore does not mean that the protocol exists: test the result
// of the call before building a context from it.
TZnSslMethodFunc ZnSslMethodV2 = nullptr;
TZnSslMethodFunc ZnSslMethodServerV2 = nullptr;
TZnSslMethodFunc ZnSslMethodClientV2 = nullptr;
TZnSslMethodFunc ZnSslMethodV3 = nullptr;
TZnSslMethodFunc ZnSslMethodServerV3 = nullptr;
TZnSslMethodFunc ZnSslMethodClientV3 = nullptr;
// The V23 names are bound to TLS_method, TLS_server_method and TLS_client_method, which negotiate
// the version. The pointer type is the same for all twelve method globals, so the compiler will
// not notice if two rows are swapped in the table.
TZnSslMethodFunc ZnSslMethodV23 = nullptr;
TZnSslMethodFunc ZnSslMethodServerV23 = nullptr;
TZnSslMethodFunc ZnSslMethodClientV23 = nullptr;
TZnSslMethodFunc ZnSslMethodTLSV1 = nullptr;
TZnSslMethodFunc ZnSslMethodServerTLSV1 = nullptr;
TZnSslMethodFunc ZnSslMethodClientTLSV1 = nullptr;
decltype(&SSL_shutdown) ZnSslShutdown = nullptr;
decltype(&SSL_set_connect_state) ZnSslSetConnectState = nullptr;
decltype(&SSL_set_accept_state) ZnSslSetAcceptState = nullptr;
decltype(&SSL_set_shutdown) ZnSslSetShutdown = nullptr;
decltype(&SSL_CTX_load_verify_locations) ZnSslCtxLoadVerifyLocations = nullptr;
decltype(&SSL_get_session) ZnSslGetSession = nullptr;
// Holds LibraryInitShim after a successful Load, so a call through it ends in OPENSSL_init_ssl
// with no options.
TZnSslLibraryInitFunc ZnSslAddSslAlgorithms = nullptr;
decltype(&SSL_CTX_set_info_callback) ZnSslCtxSetInfoCallback = nullptr;
TZnSslX509StoreCtxGetAppDataFunc ZnSslX509StoreCtxGetAppData = nullptr;
decltype(&SSL_SESSION_get_id) ZnSslSessionGetId = nullptr;
decltype(&SSL_SESSION_get0_id_context) ZnSslSessionGetIdCtx = nullptr;
TZnSslCtxGetVersionFunc ZnSslCtxGetVersion = nullptr;
decltype(&SSL_CTX_set_options) ZnSslCtxSetOptions = nullptr;
decltype(&X509_get0_notBefore) ZnSslX509GetNotBefore = nullptr;
decltype(&X509_get0_notAfter) ZnSslX509GetNotAfter = nullptr;

decltype(&X509_NAME_oneline) ZnSslX509NameOneline = nullptr;
// Stays nullptr when libcrypto lacks X509_NAME_hash_ex, and Load can still return true then. Test
// it before calling.
TZnSslX509NameHashFunc ZnSslX509NameHash = nullptr;
decltype(&X509_set_issuer_name) ZnSslX509SetIssuerName = nullptr;
decltype(&X509_get_issuer_name) ZnSslX509GetIssuerName = nullptr;
decltype(&X509_set_subject_name) ZnSslX509SetSubjectName = nullptr;
decltype(&X509_get_subject_name) ZnSslX509GetSubjectName = nullptr;
// This and ZnSslEvpMd5 are bound by optional rows. A successful Load does not promise them, so a
// caller that computes a digest must test both for nullptr first.
decltype(&X509_digest) ZnSslX509Digest = nullptr;
decltype(&EVP_md5) ZnSslEvpMd5 = nullptr;
decltype(&X509_STORE_CTX_get_error) ZnSslX509StoreCtxGetError = nullptr;
decltype(&X509_STORE_CTX_set_error) ZnSslX509StoreCtxSetError = nullptr;
decltype(&X509_STORE_CTX_get_error_depth) ZnSslX509StoreCtxGetErrorDepth = nullptr;
decltype(&X509_STORE_CTX_get_current_cert) ZnSslX509StoreCtxGetCurrentCert = nullptr;
TZnDESSetOddParityFunc ZnDES_set_odd_parity = nullptr;
TZnDESSetKeyFunc ZnDES_set_key = nullptr;
TZnDESEcbEncryptFunc ZnDES_ecb_encrypt = nullptr;

decltype(&SSL_set_ex_data) ZnSSL_set_ex_data = nullptr;
decltype(&SSL_get_ex_data) ZnSSL_get_ex_data = nullptr;
decltype(&SSL_load_client_CA_file) ZnSSLLoadClientCAFile = nullptr;
decltype(&SSL_CTX_set_client_CA_list) ZnSSLCtxSetClientCAList = nullptr;
decltype(&SSL_CTX_set_default_verify_paths) ZnSSLCtxSetDefaultVerifyPaths = nullptr;
decltype(&SSL_CTX_set_session_id_context) ZnSSLCtxSetSessionIdContext = nullptr;
decltype(&SSL_CIPHER_description) ZnSSLCipherDescription = nullptr;
decltype(&SSL_get_current_cipher) ZnSSLGetCurrentCipher = nullptr;
decltype(&SSL_CIPHER_get_name) ZnSSLCipherGetName = nullptr;
decltype(&SSL_CIPHER_get_version) ZnSSLCipherGetVersion = nullptr;
decltype(&SSL_CIPHER_get_bits) ZnSSLCipherGetBits = nullptr;

TZnSslNumLocksFunc ZnSslCryptoNumLocks = nullptr;
TZnSslSetLockingCallbackFunc ZnSslSetLockingCallback = nullptr;
TZnSslSetIdCallbackFunc ZnSslSetIdCallback = nullptr;
decltype(&ERR_get_error) ZnSSLERR_get_err = nullptr;
decltype(&ERR_peek_error) ZnSSLERR_peek_err = nullptr;
decltype(&ERR_clear_error) ZnSSLERR_clear_error = nullptr;
decltype(&ERR_error_string) ZnSSLERR_error_string = nullptr;
decltype(&ERR_error_string_n) ZnSSLERR_error_string_n = nullptr;
decltype(&ERR_lib_error_string) ZnSSLERR_lib_error_string = nullptr;
TZnSslFuncErrorStringFunc ZnSSLERR_func_error_string = nullptr;
decltype(&ERR_reason_error_string) ZnSSLERR_reason_error_string = nullptr;
TZnSslLoadStringsFunc ZnSSLERR_load_ERR_strings = nullptr;
TZnSslLoadStringsFunc ZnSSLERR_load_crypto_strings = nullptr;
TZnSslVoidFunc ZnSSLERR_free_strings = nullptr;

// LoadErrorStringsShim and LibraryInitShim both call through this global, so its row must stay
// required and ahead of theirs.
decltype(&OPENSSL_init_ssl) ZnOpenSSLInitSsl = nullptr;
decltype(&BIO_get_new_index) ZnBIOGetNewIndex = nullptr;
decltype(&BIO_meth_new) ZnBIOMethNew = nullptr;
decltype(&BIO_meth_free) ZnBIOMethFree = nullptr;
decltype(&BIO_meth_set_write) ZnBIOMethSetWrite = nullptr;
decltype(&BIO_meth_set_read) ZnBIOMethSetRead = nullptr;
decltype(&BIO_meth_set_ctrl) ZnBIOMethSetCtrl = nullptr;
decltype(&BIO_meth_set_create) ZnBIOMethSetCreate = nullptr;
decltype(&BIO_meth_set_destroy) ZnBIOMethSetDestroy = nullptr;
decltype(&BIO_new) ZnBIONew = nullptr;
decltype(&BIO_free) ZnBIOFree = nullptr;
decltype(&BIO_set_data) ZnBIOSetData = nullptr;
decltype(&BIO_get_data) ZnBIOGetData = nullptr;
decltype(&BIO_set_init) ZnBIOSetInit = nullptr;
decltype(&BIO_set_flags) ZnBIOSetFlags = nullptr;
decltype(&BIO_clear_flags) ZnBIOClearFlags = nullptr;
decltype(&SSL_set_bio) ZnSslSetBio = nullptr;
decltype(&SSL_ctrl) ZnSslCtrl = nullptr;
decltype(&SSL_CTX_ctrl) ZnSslCtxCtrl = nullptr;
decltype(&SSL_set1_host) ZnSslSet1Host = nullptr;
decltype(&SSL_get0_param) ZnSslGet0Param = nullptr;
decltype(&X509_VERIFY_PARAM_set1_ip_asc) ZnX509VerifyParamSet1IpAsc = nullptr;
decltype(&SSL_set_verify) ZnSslSetVerify = nullptr;
decltype(&SSL_get_verify_result) ZnSslGetVerifyResult = nullptr;
decltype(&X509_verify_cert_error_string) ZnX509VerifyCertErrorString = nullptr;
decltype(&SSL_pending) ZnSslPending = nullptr;
decltype(&SSL_get1_session) ZnSslGet1Session = nullptr;
decltype(&SSL_set_session) ZnSslSetSession = nullptr;
decltype(&SSL_SESSION_free) ZnSslSessionFree = nullptr;
decltype(&SSL_session_reused) ZnSslSessionReused = nullptr;
decltype(&SSL_get0_peer_certificate) ZnSslGet0PeerCertificate = nullptr;
decltype(&ASN1_TIME_to_tm) ZnASN1TimeToTm = nullptr;
decltype(&SSL_get_ex_data_X509_STORE_CTX_idx) ZnSslGetExDataX509StoreCtxIdx = nullptr;
decltype(&X509_STORE_CTX_get_ex_data) ZnX509StoreCtxGetExData = nullptr;
// Called by NameHashShim. Its row and the row of ZnSslX509NameHash look up the same export, so the
// two globals are either both set or both nullptr after a Load.
decltype(&X509_NAME_hash_ex) ZnX509NameHashEx = nullptr;
decltype(&X509_free) ZnX509Free = nullptr;

// ---------------------------------------------------------------------------------------
// Our own functions for names that are macros or gone in OpenSSL 3. Each calls only globals
// that its table row requires to be bound.

namespace {

// The two flags ask OPENSSL_init_ssl for the SSL and the crypto error texts in one call, and the
// null settings keep the default configuration. The result is OpenSSL's own: 1 on success, 0 on
// failure.
int LoadErrorStringsShim() {
  return ZnOpenSSLInitSsl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}
// Option 0 asks for the default initialisation. Calling it again is harmless, because
// OPENSSL_init_ssl does its work once per process.
int LibraryInitShim() { return ZnOpenSSLInitSsl(0, nullptr); }
// Shared by the six SSL 2 and SSL 3 rows. A real function rather than a null global lets callers
// go through the pointer without a crash.
const SSL_METHOD* NoMethodShim() { return nullptr; }
// OpenSSL keeps the SSL object in the store context's extra data, at an index that libssl hands
// out at run time. The index comes from libssl and the read goes through libcrypto, so both
// globals must be bound. The table row looks up only the index function, and the separate required
// row for X509_STORE_CTX_get_ex_data covers the other.
void* StoreCtxGetAppDataShim(X509_STORE_CTX* ACtx) {
  return ZnX509StoreCtxGetExData(ACtx, ZnSslGetExDataX509StoreCtxIdx());
}
// The context is ignored, so the 0 says nothing about the protocol versions it allows.
int CtxGetVersionStub(const SSL_CTX*) { return 0; }
// The null arguments choose the default library context and property query and leave out the
// success flag, so a failed hash can be seen only as the value 0.
unsigned long NameHashShim(const X509_NAME* AName) { return ZnX509NameHashEx(AName, nullptr, nullptr, nullptr); }
// A caller that sizes an array of locks by this count gets one element rather than an empty array.
int NumLocksShim() { return 1; }
// The callback is dropped, not stored, so a caller must not expect its locking function ever to
// run.
void SetLockingCallbackShim(TZnSslLockingCallback) {}
void SetIdCallbackShim(TZnSslIdCallback) {}
void FreeStringsShim() {}

// Chooses which of the two open handles Load searches for a row's name.
enum TZnSSLLib { libSSL, libCrypto };
// A missing ekRequired name makes Load return false. A missing ekOptional name leaves its global
// nullptr without affecting the result. An ekNoLookup row cannot fail.
enum TZnEntryKind { ekRequired, ekOptional, ekNoLookup };

/// One row: the global, the library and the export name looked for, and (for names OpenSSL 3
/// no longer exports) our function that the global gets once that export is found. Rows of
/// kind ekNoLookup look nothing up: the global always gets the function.
struct TZnEntry {
  // The address of the global itself, seen as a plain pointer slot. Load writes through it and
  // WhichFailedToLoad reads through it to see whether the row is bound.
  void** Global;
  // Has no effect in an ekNoLookup row, since no library is searched for it.
  TZnSSLLib Lib;
  // Must be nullptr only in ekNoLookup rows. For the other kinds it goes to FindEntry, and
  // WhichFailedToLoad builds a std::string from it, which a null pointer would break.
  const char* Name;
  TZnEntryKind Kind;
  // When set, this is what the global receives in place of the export. The export still has to be
  // found first, unless the row is ekNoLookup.
  void* Shim;
};

// Turns a typed function-pointer global into the untyped slot that a table row holds. The type is
// lost here, so the row must name an export whose signature fits the global.
template <class F>
void** Slot(F& AGlobal) {
  // Load writes a whole void* through the slot. A global of any other size would be partly filled
  // or overrun.
  static_assert(sizeof(F) == sizeof(void*));
  return reinterpret_cast<void**>(&AGlobal);
}
// Stores one of our functions as void*, the same form in which dlsym returns an export, so Load
// can treat both alike. The conversion relies on function and data pointers being interchangeable,
// as POSIX requires for dlsym.
template <class F>
void* Fn(F AFunction) {
  return reinterpret_cast<void*>(AFunction);
}

// Binding order. Rows whose function calls other globals come after the rows that bind them.
const std::vector<TZnEntry>& EntryTable() {
  // Built once, on the first call, and the language makes that first construction thread-safe. A
  // new entry point needs its declaration in the header, its definition above and a row here;
  // without the row its global stays nullptr and neither Load nor WhichFailedToLoad notices. The
  // row order is also the order of the names in the failure report.
  static const std::vector<TZnEntry> LTable = {
      // What the functions of our own rely on.
      {Slot(ZnOpenSSLInitSsl), libSSL, "OPENSSL_init_ssl", ekRequired, nullptr},
      {Slot(ZnSslGetExDataX509StoreCtxIdx), libSSL, "SSL_get_ex_data_X509_STORE_CTX_idx", ekRequired, nullptr},
      {Slot(ZnX509StoreCtxGetExData), libCrypto, "X509_STORE_CTX_get_ex_data", ekRequired, nullptr},
      {Slot(ZnX509NameHashEx), libCrypto, "X509_NAME_hash_ex", ekOptional, nullptr},
      // SSL library
      {Slot(ZnSslCtxSetCipherList), libSSL, "SSL_CTX_set_cipher_list", ekRequired, nullptr},
      {Slot(ZnSslCtxNew), libSSL, "SSL_CTX_new", ekRequired, nullptr},
      {Slot(ZnSslCtxFree), libSSL, "SSL_CTX_free", ekRequired, nullptr},
      {Slot(ZnSslSetFd), libSSL, "SSL_set_fd", ekRequired, nullptr},
      {Slot(ZnSslCtxUsePrivateKeyFile), libSSL, "SSL_CTX_use_PrivateKey_file", ekRequired, nullptr},
      {Slot(ZnSslCtxUseCertificateFile), libSSL, "SSL_CTX_use_certificate_file", ekRequired, nullptr},
      {Slot(ZnSslLoadErrorStrings), libSSL, "OPENSSL_init_ssl", ekRequired, Fn(LoadErrorStringsShim)},
      {Slot(ZnSslStateStringLong), libSSL, "SSL_state_string_long", ekRequired, nullptr},
      {Slot(ZnSslGetPeerCertificate), libSSL, "SSL_get1_peer_certificate", ekRequired, nullptr},
      {Slot(ZnSslCtxSetVerify), libSSL, "SSL_CTX_set_verify", ekRequired, nullptr},
      {Slot(ZnSslCtxSetVerifyDepth), libSSL, "SSL_CTX_set_verify_depth", ekRequired, nullptr},
      {Slot(ZnSslCtxGetVerifyDepth), libSSL, "SSL_CTX_get_verify_depth", ekRequired, nullptr},
      {Slot(ZnSslCtxSetDefaultPasswdCb), libSSL, "SSL_CTX_set_default_passwd_cb", ekRequired, nullptr},
      {Slot(ZnSslCtxSetDefaultPasswdCbUserdata), libSSL, "SSL_CTX_set_default_passwd_cb_userdata", ekRequired,
       nullptr},
      {Slot(ZnSslCtxCheckPrivateKeyFile), libSSL, "SSL_CTX_check_private_key", ekRequired, nullptr},
      {Slot(ZnSslNew), libSSL, "SSL_new", ekRequired, nullptr},
      {Slot(ZnSslFree), libSSL, "SSL_free", ekRequired, nullptr},
      {Slot(ZnSslAccept), libSSL, "SSL_accept", ekRequired, nullptr},
      {Slot(ZnSslConnect), libSSL, "SSL_connect", ekRequired, nullptr},
      {Slot(ZnSslRead), libSSL, "SSL_read", ekRequired, nullptr},
      {Slot(ZnSslPeek), libSSL, "SSL_peek", ekRequired, nullptr},
      {Slot(ZnSslWrite), libSSL, "SSL_write", ekRequired, nullptr},
      {Slot(ZnSslGetError), libSSL, "SSL_get_error", ekRequired, nullptr},
      {Slot(ZnSslMethodV2), libSSL, nullptr, ekNoLookup, Fn(NoMethodShim)},
      {Slot(ZnSslMethodServerV2), libSSL, nullptr, ekNoLookup, Fn(NoMethodShim)},
      {Slot(ZnSslMethodClientV2), libSSL, nullptr, ekNoLookup, Fn(NoMethodShim)},
      {Slot(ZnSslMethodV3), libSSL, nullptr, ekNoLookup, Fn(NoMethodShim)},
      {Slot(ZnSslMethodServerV3), libSSL, nullptr, ekNoLookup, Fn(NoMethodShim)},
      {Slot(ZnSslMethodClientV3), libSSL, nullptr, ekNoLookup, Fn(NoMethodShim)},
      {Slot(ZnSslMethodV23), libSSL, "TLS_method", ekRequired, nullptr},
      {Slot(ZnSslMethodServerV23), libSSL, "TLS_server_method", ekRequired, nullptr},
      {Slot(ZnSslMethodClientV23), libSSL, "TLS_client_method", ekRequired, nullptr},
      {Slot(ZnSslMethodTLSV1), libSSL, "TLSv1_method", ekRequired, nullptr},
      {Slot(ZnSslMethodServerTLSV1), libSSL, "TLSv1_server_method", ekRequired, nullptr},
      {Slot(ZnSslMethodClientTLSV1), libSSL, "TLSv1_client_method", ekRequired, nullptr},
      {Slot(ZnSslShutdown), libSSL, "SSL_shutdown", ekRequired, nullptr},
      {Slot(ZnSslSetConnectState), libSSL, "SSL_set_connect_state", ekRequired, nullptr},
      {Slot(ZnSslSetAcceptState), libSSL, "SSL_set_accept_state", ekRequired, nullptr},
      {Slot(ZnSslSetShutdown), libSSL, "SSL_set_shutdown", ekRequired, nullptr},
      {Slot(ZnSslCtxLoadVerifyLocations), libSSL, "SSL_CTX_load_verify_locations", ekRequired, nullptr},
      {Slot(ZnSslGetSession), libSSL, "SSL_get_session", ekRequired, nullptr},
      {Slot(ZnSslAddSslAlgorithms), libSSL, "OPENSSL_init_ssl", ekRequired, Fn(LibraryInitShim)},
      {Slot(ZnSslCtxSetInfoCallback), libSSL, "SSL_CTX_set_info_callback", ekRequired, nullptr},
      {Slot(ZnSslX509StoreCtxGetAppData), libSSL, "SSL_get_ex_data_X509_STORE_CTX_idx", ekRequired,
       Fn(StoreCtxGetAppDataShim)},
      {Slot(ZnSslSessionGetId), libSSL, "SSL_SESSION_get_id", ekRequired, nullptr},
      {Slot(ZnSslSessionGetIdCtx), libSSL, "SSL_SESSION_get0_id_context", ekRequired, nullptr},
      {Slot(ZnSslCtxGetVersion), libSSL, nullptr, ekNoLookup, Fn(CtxGetVersionStub)},
      {Slot(ZnSslCtxSetOptions), libSSL, "SSL_CTX_set_options", ekRequired, nullptr},
      {Slot(ZnSslX509GetNotBefore), libCrypto, "X509_get0_notBefore", ekRequired, nullptr},
      {Slot(ZnSslX509GetNotAfter), libCrypto, "X509_get0_notAfter", ekRequired, nullptr},
      // Crypto library
      {Slot(ZnSslX509NameOneline), libCrypto, "X509_NAME_oneline", ekRequired, nullptr},
      {Slot(ZnSslX509NameHash), libCrypto, "X509_NAME_hash_ex", ekOptional, Fn(NameHashShim)},
      {Slot(ZnSslX509SetIssuerName), libCrypto, "X509_set_issuer_name", ekRequired, nullptr},
      {Slot(ZnSslX509GetIssuerName), libCrypto, "X509_get_issuer_name", ekRequired, nullptr},
      {Slot(ZnSslX509SetSubjectName), libCrypto, "X509_set_subject_name", ekRequired, nullptr},
      {Slot(ZnSslX509GetSubjectName), libCrypto, "X509_get_subject_name", ekRequired, nullptr},
      {Slot(ZnSslX509Digest), libCrypto, "X509_digest", ekOptional, nullptr},
      {Slot(ZnSslEvpMd5), libCrypto, "EVP_md5", ekOptional, nullptr},
      {Slot(ZnSslX509StoreCtxGetError), libCrypto, "X509_STORE_CTX_get_error", ekRequired, nullptr},
      {Slot(ZnSslX509StoreCtxSetError), libCrypto, "X509_STORE_CTX_set_error", ekRequired, nullptr},
      {Slot(ZnSslX509StoreCtxGetErrorDepth), libCrypto, "X509_STORE_CTX_get_error_depth", ekRequired, nullptr},
      {Slot(ZnSslX509StoreCtxGetCurrentCert), libCrypto, "X509_STORE_CTX_get_current_cert", ekRequired, nullptr},
      {Slot(ZnDES_set_odd_parity), libCrypto, "DES_set_odd_parity", ekRequired, nullptr},
      {Slot(ZnDES_set_key), libCrypto, "DES_set_key_unchecked", ekRequired, nullptr},
      {Slot(ZnDES_ecb_encrypt), libCrypto, "DES_ecb_encrypt", ekRequired, nullptr},
      // SSL library again
      {Slot(ZnSSL_set_ex_data), libSSL, "SSL_set_ex_data", ekRequired, nullptr},
      {Slot(ZnSSL_get_ex_data), libSSL, "SSL_get_ex_data", ekRequired, nullptr},
      {Slot(ZnSSLLoadClientCAFile), libSSL, "SSL_load_client_CA_file", ekRequired, nullptr},
      {Slot(ZnSSLCtxSetClientCAList), libSSL, "SSL_CTX_set_client_CA_list", ekRequired, nullptr},
      {Slot(ZnSSLCtxSetDefaultVerifyPaths), libSSL, "SSL_CTX_set_default_verify_paths", ekRequired, nullptr},
      {Slot(ZnSSLCtxSetSessionIdContext), libSSL, "SSL_CTX_set_session_id_context", ekRequired, nullptr},
      {Slot(ZnSSLCipherDescription), libSSL, "SSL_CIPHER_description", ekRequired, nullptr},
      {Slot(ZnSSLGetCurrentCipher), libSSL, "SSL_get_current_cipher", ekRequired, nullptr},
      {Slot(ZnSSLCipherGetName), libSSL, "SSL_CIPHER_get_name", ekRequired, nullptr},
      {Slot(ZnSSLCipherGetVersion), libSSL, "SSL_CIPHER_get_version", ekRequired, nullptr},
      {Slot(ZnSSLCipherGetBits), libSSL, "SSL_CIPHER_get_bits", ekRequired, nullptr},
      // Crypto library again
      {Slot(ZnSslCryptoNumLocks), libCrypto, nullptr, ekNoLookup, Fn(NumLocksShim)},
      {Slot(ZnSslSetLockingCallback), libCrypto, nullptr, ekNoLookup, Fn(SetLockingCallbackShim)},
      {Slot(ZnSslSetIdCallback), libCrypto, nullptr, ekNoLookup, Fn(SetIdCallbackShim)},
      {Slot(ZnSSLERR_get_err), libCrypto, "ERR_get_error", ekRequired, nullptr},
      {Slot(ZnSSLERR_peek_err), libCrypto, "ERR_peek_error", ekRequired, nullptr},
      {Slot(ZnSSLERR_clear_error), libCrypto, "ERR_clear_error", ekRequired, nullptr},
      {Slot(ZnSSLERR_error_string), libCrypto, "ERR_error_string", ekRequired, nullptr},
      {Slot(ZnSSLERR_error_string_n), libCrypto, "ERR_error_string_n", ekRequired, nullptr},
      {Slot(ZnSSLERR_lib_error_string), libCrypto, "ERR_lib_error_string", ekRequired, nullptr},
      {Slot(ZnSSLERR_func_error_string), libCrypto, "ERR_func_error_string", ekRequired, nullptr},
      {Slot(ZnSSLERR_reason_error_string), libCrypto, "ERR_reason_error_string", ekRequired, nullptr},
      {Slot(ZnSSLERR_load_ERR_strings), libCrypto, "ERR_load_ERR_strings", ekRequired, nullptr},
      {Slot(ZnSSLERR_load_crypto_strings), libCrypto, "ERR_load_CRYPTO_strings", ekRequired, nullptr},
      {Slot(ZnSSLERR_free_strings), libCrypto, nullptr, ekNoLookup, Fn(FreeStringsShim)},
      // What the TLS socket and the TLS I/O handlers need
      {Slot(ZnBIOGetNewIndex), libCrypto, "BIO_get_new_index", ekRequired, nullptr},
      {Slot(ZnBIOMethNew), libCrypto, "BIO_meth_new", ekRequired, nullptr},
      {Slot(ZnBIOMethFree), libCrypto, "BIO_meth_free", ekRequired, nullptr},
      {Slot(ZnBIOMethSetWrite), libCrypto, "BIO_meth_set_write", ekRequired, nullptr},
      {Slot(ZnBIOMethSetRead), libCrypto, "BIO_meth_set_read", ekRequired, nullptr},
      {Slot(ZnBIOMethSetCtrl), libCrypto, "BIO_meth_set_ctrl", ekRequired, nullptr},
      {Slot(ZnBIOMethSetCreate), libCrypto, "BIO_meth_set_create", ekRequired, nullptr},
      {Slot(ZnBIOMethSetDestroy), libCrypto, "BIO_meth_set_destroy", ekRequired, nullptr},
      {Slot(ZnBIONew), libCrypto, "BIO_new", ekRequired, nullptr},
      {Slot(ZnBIOFree), libCrypto, "BIO_free", ekRequired, nullptr},
      {Slot(ZnBIOSetData), libCrypto, "BIO_set_data", ekRequired, nullptr},
      {Slot(ZnBIOGetData), libCrypto, "BIO_get_data", ekRequired, nullptr},
      {Slot(ZnBIOSetInit), libCrypto, "BIO_set_init", ekRequired, nullptr},
      {Slot(ZnBIOSetFlags), libCrypto, "BIO_set_flags", ekRequired, nullptr},
      {Slot(ZnBIOClearFlags), libCrypto, "BIO_clear_flags", ekRequired, nullptr},
      {Slot(ZnSslSetBio), libSSL, "SSL_set_bio", ekRequired, nullptr},
      {Slot(ZnSslCtrl), libSSL, "SSL_ctrl", ekRequired, nullptr},
      {Slot(ZnSslCtxCtrl), libSSL, "SSL_CTX_ctrl", ekRequired, nullptr},
      {Slot(ZnSslSet1Host), libSSL, "SSL_set1_host", ekRequired, nullptr},
      {Slot(ZnSslGet0Param), libSSL, "SSL_get0_param", ekRequired, nullptr},
      {Slot(ZnX509VerifyParamSet1IpAsc), libCrypto, "X509_VERIFY_PARAM_set1_ip_asc", ekRequired, nullptr},
      {Slot(ZnSslSetVerify), libSSL, "SSL_set_verify", ekRequired, nullptr},
      {Slot(ZnSslGetVerifyResult), libSSL, "SSL_get_verify_result", ekRequired, nullptr},
      {Slot(ZnX509VerifyCertErrorString), libCrypto, "X509_verify_cert_error_string", ekRequired, nullptr},
      {Slot(ZnSslPending), libSSL, "SSL_pending", ekRequired, nullptr},
      {Slot(ZnSslGet1Session), libSSL, "SSL_get1_session", ekRequired, nullptr},
      {Slot(ZnSslSetSession), libSSL, "SSL_set_session", ekRequired, nullptr},
      {Slot(ZnSslSessionFree), libSSL, "SSL_SESSION_free", ekRequired, nullptr},
      {Slot(ZnSslSessionReused), libSSL, "SSL_session_reused", ekRequired, nullptr},
      {Slot(ZnSslGet0PeerCertificate), libSSL, "SSL_get0_peer_certificate", ekRequired, nullptr},
      {Slot(ZnASN1TimeToTm), libCrypto, "ASN1_TIME_to_tm", ekRequired, nullptr},
      {Slot(ZnX509Free), libCrypto, "X509_free", ekRequired, nullptr},
  };
  // The table lives until the program ends, so references to its rows and the name pointers inside
  // them may be kept.
  return LTable;
}

std::mutex GLoadLock;  // guards everything below and the globals while they are bound
// A handle may be set while GBound is false: if a file opened but a required name was missing, the
// handle is kept and the next Load uses it again.
void* GSSLHandle = nullptr;
void* GCryptoHandle = nullptr;
// Set only after a pass in which no required row was missing. It does not cover the optional rows.
bool GBound = false;
std::string GSSLLoadError;     // the loader's text when libssl did not open
std::string GCryptoLoadError;  // the same for libcrypto

}  // namespace

// Builds a fresh resolver from three functions that capture nothing, so copies are independent and
// a test can restore the default by assigning a new one to GSSLResolver.
TZnSSLResolver DefaultSSLResolver() {
  TZnSSLResolver LResult;
  // RTLD_NODELETE: OpenSSL registers exit handlers inside its own code, and bound globals
  // may still be read by other threads, so a library once opened stays mapped.
  LResult.OpenLibrary = [](const char* AFileName, std::string& VError) -> void* {
    // RTLD_NOW resolves the library's own references at once, so an unusable library fails here
    // with a text and not later in some call. RTLD_LOCAL keeps its symbols out of the global
    // scope; the bindings do not need them there, as they are looked up through the handle.
    void* LHandle = dlopen(AFileName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (LHandle == nullptr) {
      // dlerror clears its message when read, so it is read once and kept. It may also return
      // nullptr, which must not be assigned to a std::string.
      const char* LError = dlerror();
      VError = LError != nullptr ? LError : "unknown error";
    }
    return LHandle;
  };
  // An absent name comes back as nullptr. The loader's text for it is not fetched, because the
  // failure report lists such names without a reason.
  LResult.FindEntry = [](void* ALibrary, const char* AName) -> void* { return dlsym(ALibrary, AName); };
  LResult.CloseLibrary = [](void* ALibrary) { dlclose(ALibrary); };
  return LResult;
}

// Filled during the static initialisation of this file, so Load must not be called from the static
// initialiser of another file, which could run earlier and find the functions still empty.
TZnSSLResolver GSSLResolver = DefaultSSLResolver();

// Holds the lock for the whole pass, so two threads calling at once do not bind twice: the second
// waits and then finds GBound set. The resolver's functions run under this lock and must not call
// Load, Unload or WhichFailedToLoad, since the mutex is not recursive.
bool Load() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  if (GBound) return true;
  // libcrypto goes first because libssl depends on it. A handle left from an earlier, partly
  // failed Load is used again, so no file is opened twice without a close in between.
  if (GCryptoHandle == nullptr) {
    // Clears the text of an earlier attempt. Without this, a file that opens on the second try
    // would keep its old message.
    GCryptoLoadError.clear();
    GCryptoHandle = GSSLResolver.OpenLibrary(ZnCryptoLibraryFileName, GCryptoLoadError);
  }
  // Tried even when libcrypto did not open, so that one failure report can name both files.
  if (GSSLHandle == nullptr) {
    GSSLLoadError.clear();
    GSSLHandle = GSSLResolver.OpenLibrary(ZnSSLLibraryFileName, GSSLLoadError);
  }
  // Missing names are only noted, and the loop goes on to the last row. The report can then list
  // them together, not just the first.
  bool LAllRequired = true;
  for (const TZnEntry& LEntry : EntryTable()) {
    // These rows get their function even when neither library opened, so their globals are usable
    // after a failed Load too.
    if (LEntry.Kind == ekNoLookup) {
      *LEntry.Global = LEntry.Shim;
      continue;
    }
    void* const LLibrary = LEntry.Lib == libSSL ? GSSLHandle : GCryptoHandle;
    // With the library absent FindEntry is not called and the row counts as not found. The next
    // line gives the global our function only if the export exists: when OPENSSL_init_ssl is
    // found, ZnSslLoadErrorStrings gets LoadErrorStringsShim; when it is not, it gets nullptr,
    // because the function would have nothing to call.
    void* const LFound = LLibrary != nullptr ? GSSLResolver.FindEntry(LLibrary, LEntry.Name) : nullptr;
    *LEntry.Global = LFound != nullptr && LEntry.Shim != nullptr ? LEntry.Shim : LFound;
    if (LFound == nullptr && LEntry.Kind == ekRequired) LAllRequired = false;
  }
  // After a failure the globals that were found stay set, so a non-null global does not show that
  // Load succeeded. Go by the result.
  GBound = LAllRequired;
  return GBound;
}

// The globals are not reset and keep their old addresses until the next Load writes them again.
// The mapping that keeps those addresses valid comes from the default resolver's RTLD_NODELETE; a
// replaced resolver has to see to that itself.
void Unload() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  // Closes in the reverse order of opening, the dependent library first. The null tests cover
  // repeated calls and a Load that opened only one file.
  if (GSSLHandle != nullptr) GSSLResolver.CloseLibrary(GSSLHandle);
  if (GCryptoHandle != nullptr) GSSLResolver.CloseLibrary(GCryptoHandle);
  GSSLHandle = nullptr;
  GCryptoHandle = nullptr;
  // Makes the next Load open the files and go through the whole table again, not return early.
  GBound = false;
}

// Looks for the cause at two levels: files that did not open, then names that were not found.
// After an Unload that follows a complete Load the result is empty, because the loader texts are
// empty and the globals still hold their addresses.
std::string WhichFailedToLoad() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  std::string LResult;
  // File failures come first. With libcrypto absent each name looked up in it is unbound too, and
  // listing those names would hide the one real cause.
  if (GSSLHandle == nullptr || GCryptoHandle == nullptr) {
    // Before any Load both are absent without a loader text.
    if (GCryptoHandle == nullptr && !GCryptoLoadError.empty())
      LResult += std::string("Failed to load ") + ZnCryptoLibraryFileName + ": " + GCryptoLoadError + ".";
    // When both files failed, the two sentences are joined by a blank, libcrypto's first.
    if (GSSLHandle == nullptr && !GSSLLoadError.empty()) {
      if (!LResult.empty()) LResult += ' ';
      LResult += std::string("Failed to load ") + ZnSSLLibraryFileName + ": " + GSSLLoadError + ".";
    }
    // With no loader text to show, the report falls through to the names. Before the first Load it
    // therefore lists every name the table looks up.
    if (!LResult.empty()) return LResult;
  }
  // Several rows can look for the same export: OPENSSL_init_ssl stands in three rows and
  // X509_NAME_hash_ex in two. This list keeps each name to one mention.
  std::vector<const char*> LReported;
  for (const TZnEntry& LEntry : EntryTable()) {
    // The kind is tested first because an ekNoLookup row has no name. Before the first Load its
    // global is still nullptr, and the row would otherwise reach the std::string below with a null
    // pointer.
    if (LEntry.Kind == ekNoLookup || *LEntry.Global != nullptr) continue;
    const std::string LName = LEntry.Name;
    bool LSeen = false;
    // LName is a std::string, so this compares the text and not the addresses. Equal literals in
    // different rows need not share one address.
    for (const char* LOther : LReported) LSeen = LSeen || LName == LOther;
    if (LSeen) continue;
    LReported.push_back(LEntry.Name);
    // The blank goes before each name, so a report of names starts with one. If only the digest
    // rows are unbound, the result is " X509_digest EVP_md5".
    LResult += ' ';
    LResult += LName;
  }
  return LResult;
}

void InitializeRandom() {}

// Index 0 is the slot that OpenSSL's own SSL_set_app_data macro uses, so the two see the same
// pointer. The cast is needed because SSL_set_ex_data takes a non-const SSL. Load must have bound
// the global before this is called. Only the pointer is stored, so the caller keeps the data
// alive.
int32_t ZnSslSetAppData(const SSL* ASSL, void* AData) {
  return ZnSSL_set_ex_data(const_cast<SSL*>(ASSL), 0, AData);
}

// Reads the slot that ZnSslSetAppData writes, so the index must be the same in both. Gives nullptr
// when nothing was stored, and needs a Load first.
void* ZnSslGetAppData(const SSL* ASSL) { return ZnSSL_get_ex_data(ASSL, 0); }

// Works in two stages: the twelve digits are checked before any output is written, then the zone
// is read and can no longer cause a failure. A result of 1 therefore says nothing about whether a
// zone was present.
int32_t ZnSslUCTTimeDecode(const ASN1_STRING* AUCTTime, uint16_t& VYear, uint16_t& VMonth, uint16_t& VDay,
                           uint16_t& VHour, uint16_t& VMin, uint16_t& VSec, int32_t& VTZHour, int32_t& VTZMin) {
  // Returns before touching the outputs. A length of 0 passes this test and fails at the first
  // digit check.
  if (AUCTTime == nullptr || AUCTTime->data == nullptr || AUCTTime->length < 0) return 0;
  const char* const LText = reinterpret_cast<const char*>(AUCTTime->data);
  // The reads are bounded by this length and not by a terminating zero, which the text need not
  // have.
  const int LLength = AUCTTime->length;
  // Positions are 1-based, as in the format's description; one beyond the end is no digit.
  auto IsDigitAt = [&](int APos) { return APos <= LLength && LText[APos - 1] >= '0' && LText[APos - 1] <= '9'; };
  // Checks nothing itself: both positions must have passed IsDigitAt. For "240715093000",
  // TwoDigits(3) reads the characters at indexes 2 and 3 and gives 7.
  auto TwoDigits = [&](int APos) { return (LText[APos - 1] - '0') * 10 + (LText[APos] - '0'); };
  for (int I = 1; I <= 12; ++I)
    if (!IsDigitAt(I)) return 0;
  // The two-digit year is first placed in the 1900s and moved up a century if it falls before
  // 1950: "49" gives 1949 and then 2049, while "50" stays 1950.
  int LYear = TwoDigits(1) + 1900;
  if (LYear < 1950) LYear += 100;
  VYear = static_cast<uint16_t>(LYear);
  // The pairs start at positions 3, 5, 7, 9 and 11. Only digits were checked, not ranges, so a
  // month of "13" comes out as 13 and a caller that needs a real date must check it.
  VMonth = static_cast<uint16_t>(TwoDigits(3));
  VDay = static_cast<uint16_t>(TwoDigits(5));
  VHour = static_cast<uint16_t>(TwoDigits(7));
  VMin = static_cast<uint16_t>(TwoDigits(9));
  VSec = static_cast<uint16_t>(TwoDigits(11));
  // Set before the zone is looked at, so each return below leaves a defined zone. Text that ends
  // in "Z" or stops after the seconds keeps these zeros.
  VTZHour = 0;
  VTZMin = 0;
  // Index 12 is position 13, where the sign stands. The length is tested first, so that
  // twelve-character text is not read past its end.
  if (LLength < 13 || (LText[12] != '+' && LText[12] != '-')) return 1;
  // Position 16, between hours and minutes, is skipped. Text that ends too early fails here as
  // well, because IsDigitAt is false beyond the end.
  if (!IsDigitAt(14) || !IsDigitAt(15) || !IsDigitAt(17) || !IsDigitAt(18)) return 1;
  // The sign goes to both parts, so they can simply be added: a zone of "-03:30" gives -3 and -30,
  // together -210 minutes.
  const int LSign = LText[12] == '-' ? -1 : 1;
  VTZHour = LSign * TwoDigits(14);
  VTZMin = LSign * TwoDigits(17);
  return 1;
}

}  // namespace Zarn
