#pragma once
// The run-time binding of OpenSSL. The library never links against OpenSSL: Load opens
// libssl.so.3 and libcrypto.so.3 by name and binds every entry point the library calls to
// one of the function-pointer globals below, so a program that uses no TLS runs where
// OpenSSL is absent. OpenSSL's headers give the declarations only (the types of the
// globals); every call goes through a global.
//
// Some names the globals stand for are macros or gone in OpenSSL 3; those globals are bound
// to small functions of our own over the entry points that replace them (the global keeps
// its name and the meaning written beside it).

#include <cstdint>
#include <functional>
#include <string>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/des.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace Zarn {

// ---------------------------------------------------------------------------------------
// Loading

/// The file names Load opens.
inline constexpr const char* ZnSSLLibraryFileName = "libssl.so.3";
inline constexpr const char* ZnCryptoLibraryFileName = "libcrypto.so.3";

/// How Load reaches the libraries: open a file by name (nullptr on failure, with the
/// loader's text in VError), look a name up in an open library (nullptr when absent), close
/// a library. The default is the system loader (dlopen, dlsym, dlclose); tests put their own
/// here to make any file or name missing. Replace it only while no Load runs.
struct TZnSSLResolver {
  std::function<void*(const char* AFileName, std::string& VError)> OpenLibrary;
  std::function<void*(void* ALibrary, const char* AName)> FindEntry;
  std::function<void(void* ALibrary)> CloseLibrary;
};
/// The resolver Load uses.
extern TZnSSLResolver GSSLResolver;
/// The system loader's resolver (what GSSLResolver starts as).
TZnSSLResolver DefaultSSLResolver();

/// Binds both libraries and every entry point; true when every required one is bound. After
/// a success further calls return true at once; after a failure the next call binds again.
/// Thread-safe.
bool Load();
/// Closes both libraries (which stay mapped, so that OpenSSL's exit handlers and bound
/// globals remain valid), clears the handles and the bound flag; harmless when repeated.
/// OpenSSL itself is never cleaned up: it cannot start again in the same process.
void Unload();
/// Why the last Load failed: for each library file that did not open, "Failed to load " +
/// its name + ": " + the loader's text + "."; otherwise a blank and the name of every entry
/// point left unbound (the export name that was looked for), optional ones included, in
/// binding order. Empty when everything is bound.
std::string WhichFailedToLoad();
/// Nothing: OpenSSL 3 seeds its generator itself.
void InitializeRandom();
/// SSL_set_ex_data(ASSL, 0, AData); 1 when stored.
int32_t ZnSslSetAppData(const SSL* ASSL, void* AData);
/// SSL_get_ex_data(ASSL, 0).
void* ZnSslGetAppData(const SSL* ASSL);
/// Decodes the UTCTime text "YYMMDDHHMMSS" with an optional zone "+hh?mm"/"-hh?mm" (the
/// character between hours and minutes is not checked): years 00-49 are 2000-2049, 50-99
/// are 1950-1999. 1 on success, 0 when the first twelve characters are not all digits (the
/// outputs are then left alone); a zone that does not parse is zone 0. Only the text of
/// AUCTTime is read, whatever its ASN.1 type.
int32_t ZnSslUCTTimeDecode(const ASN1_STRING* AUCTTime, uint16_t& VYear, uint16_t& VMonth, uint16_t& VDay,
                           uint16_t& VHour, uint16_t& VMin, uint16_t& VSec, int32_t& VTZHour, int32_t& VTZMin);

// ---------------------------------------------------------------------------------------
// Entry points. nullptr until bound (and, for the optional ones, when the library lacks the
// name). Function types that OpenSSL marks deprecated are written out, so that including this
// header raises no deprecation warning.

using TZnSslMethodFunc = const SSL_METHOD* (*)();
using TZnSslLibraryInitFunc = int (*)();
using TZnSslVoidFunc = void (*)();
using TZnSslNumLocksFunc = int (*)();
using TZnSslLockingCallback = void (*)(int AMode, int AType, const char* AFile, int ALine);
using TZnSslSetLockingCallbackFunc = void (*)(TZnSslLockingCallback ACallback);
using TZnSslIdCallback = unsigned long (*)();
using TZnSslSetIdCallbackFunc = void (*)(TZnSslIdCallback ACallback);
using TZnSslLoadStringsFunc = int (*)();
using TZnSslFuncErrorStringFunc = const char* (*)(unsigned long AError);
using TZnSslX509StoreCtxGetAppDataFunc = void* (*)(X509_STORE_CTX* ACtx);
using TZnSslCtxGetVersionFunc = int (*)(const SSL_CTX* ACtx);
using TZnSslX509NameHashFunc = unsigned long (*)(const X509_NAME* AName);
using TZnDESSetOddParityFunc = void (*)(DES_cblock* AKey);
using TZnDESSetKeyFunc = int (*)(const_DES_cblock* AKey, DES_key_schedule* ASchedule);
using TZnDESEcbEncryptFunc = void (*)(const_DES_cblock* AInput, DES_cblock* AOutput, DES_key_schedule* ASchedule,
                                      int AEnc);

// SSL library
extern decltype(&SSL_CTX_set_cipher_list) ZnSslCtxSetCipherList;
extern decltype(&SSL_CTX_new) ZnSslCtxNew;
extern decltype(&SSL_CTX_free) ZnSslCtxFree;
extern decltype(&SSL_set_fd) ZnSslSetFd;
extern decltype(&SSL_CTX_use_PrivateKey_file) ZnSslCtxUsePrivateKeyFile;
extern decltype(&SSL_CTX_use_certificate_file) ZnSslCtxUseCertificateFile;
/// Loads the error texts (over OPENSSL_init_ssl).
extern TZnSslLoadStringsFunc ZnSslLoadErrorStrings;
extern decltype(&SSL_state_string_long) ZnSslStateStringLong;
/// A counted reference to the peer's certificate (SSL_get1_peer_certificate): X509_free it.
extern decltype(&SSL_get1_peer_certificate) ZnSslGetPeerCertificate;
extern decltype(&SSL_CTX_set_verify) ZnSslCtxSetVerify;
extern decltype(&SSL_CTX_set_verify_depth) ZnSslCtxSetVerifyDepth;
extern decltype(&SSL_CTX_get_verify_depth) ZnSslCtxGetVerifyDepth;
extern decltype(&SSL_CTX_set_default_passwd_cb) ZnSslCtxSetDefaultPasswdCb;
extern decltype(&SSL_CTX_set_default_passwd_cb_userdata) ZnSslCtxSetDefaultPasswdCbUserdata;
extern decltype(&SSL_CTX_check_private_key) ZnSslCtxCheckPrivateKeyFile;
extern decltype(&SSL_new) ZnSslNew;
extern decltype(&SSL_free) ZnSslFree;
extern decltype(&SSL_accept) ZnSslAccept;
extern decltype(&SSL_connect) ZnSslConnect;
extern decltype(&SSL_read) ZnSslRead;
extern decltype(&SSL_peek) ZnSslPeek;
extern decltype(&SSL_write) ZnSslWrite;
extern decltype(&SSL_get_error) ZnSslGetError;
/// SSL 2 and SSL 3 are gone: these give nullptr.
extern TZnSslMethodFunc ZnSslMethodV2;
extern TZnSslMethodFunc ZnSslMethodServerV2;
extern TZnSslMethodFunc ZnSslMethodClientV2;
extern TZnSslMethodFunc ZnSslMethodV3;
extern TZnSslMethodFunc ZnSslMethodServerV3;
extern TZnSslMethodFunc ZnSslMethodClientV3;
/// Negotiated TLS (TLS_method, TLS_server_method, TLS_client_method).
extern TZnSslMethodFunc ZnSslMethodV23;
extern TZnSslMethodFunc ZnSslMethodServerV23;
extern TZnSslMethodFunc ZnSslMethodClientV23;
/// TLS 1.0 only.
extern TZnSslMethodFunc ZnSslMethodTLSV1;
extern TZnSslMethodFunc ZnSslMethodServerTLSV1;
extern TZnSslMethodFunc ZnSslMethodClientTLSV1;
extern decltype(&SSL_shutdown) ZnSslShutdown;
extern decltype(&SSL_set_connect_state) ZnSslSetConnectState;
extern decltype(&SSL_set_accept_state) ZnSslSetAcceptState;
extern decltype(&SSL_set_shutdown) ZnSslSetShutdown;
extern decltype(&SSL_CTX_load_verify_locations) ZnSslCtxLoadVerifyLocations;
extern decltype(&SSL_get_session) ZnSslGetSession;
/// Starts the library (over OPENSSL_init_ssl); above 0 on success.
extern TZnSslLibraryInitFunc ZnSslAddSslAlgorithms;
extern decltype(&SSL_CTX_set_info_callback) ZnSslCtxSetInfoCallback;
/// The SSL object whose peer chain the store context verifies, or nullptr.
extern TZnSslX509StoreCtxGetAppDataFunc ZnSslX509StoreCtxGetAppData;
/// Returns the id's bytes and gives their count.
extern decltype(&SSL_SESSION_get_id) ZnSslSessionGetId;
extern decltype(&SSL_SESSION_get0_id_context) ZnSslSessionGetIdCtx;
/// No counterpart in OpenSSL 3: a stub giving 0.
extern TZnSslCtxGetVersionFunc ZnSslCtxGetVersion;
extern decltype(&SSL_CTX_set_options) ZnSslCtxSetOptions;
extern decltype(&X509_get0_notBefore) ZnSslX509GetNotBefore;
extern decltype(&X509_get0_notAfter) ZnSslX509GetNotAfter;

// Crypto library
extern decltype(&X509_NAME_oneline) ZnSslX509NameOneline;
/// The name's hash as `openssl x509 -subject_hash` prints it (X509_NAME_hash_ex); optional.
extern TZnSslX509NameHashFunc ZnSslX509NameHash;
extern decltype(&X509_set_issuer_name) ZnSslX509SetIssuerName;
extern decltype(&X509_get_issuer_name) ZnSslX509GetIssuerName;
extern decltype(&X509_set_subject_name) ZnSslX509SetSubjectName;
extern decltype(&X509_get_subject_name) ZnSslX509GetSubjectName;
/// Optional.
extern decltype(&X509_digest) ZnSslX509Digest;
/// Optional.
extern decltype(&EVP_md5) ZnSslEvpMd5;
extern decltype(&X509_STORE_CTX_get_error) ZnSslX509StoreCtxGetError;
extern decltype(&X509_STORE_CTX_set_error) ZnSslX509StoreCtxSetError;
extern decltype(&X509_STORE_CTX_get_error_depth) ZnSslX509StoreCtxGetErrorDepth;
extern decltype(&X509_STORE_CTX_get_current_cert) ZnSslX509StoreCtxGetCurrentCert;
/// DES_set_odd_parity, DES_set_key_unchecked, DES_ecb_encrypt (no legacy provider needed).
extern TZnDESSetOddParityFunc ZnDES_set_odd_parity;
extern TZnDESSetKeyFunc ZnDES_set_key;
extern TZnDESEcbEncryptFunc ZnDES_ecb_encrypt;

// SSL library again
extern decltype(&SSL_set_ex_data) ZnSSL_set_ex_data;
extern decltype(&SSL_get_ex_data) ZnSSL_get_ex_data;
extern decltype(&SSL_load_client_CA_file) ZnSSLLoadClientCAFile;
extern decltype(&SSL_CTX_set_client_CA_list) ZnSSLCtxSetClientCAList;
extern decltype(&SSL_CTX_set_default_verify_paths) ZnSSLCtxSetDefaultVerifyPaths;
extern decltype(&SSL_CTX_set_session_id_context) ZnSSLCtxSetSessionIdContext;
extern decltype(&SSL_CIPHER_description) ZnSSLCipherDescription;
extern decltype(&SSL_get_current_cipher) ZnSSLGetCurrentCipher;
extern decltype(&SSL_CIPHER_get_name) ZnSSLCipherGetName;
extern decltype(&SSL_CIPHER_get_version) ZnSSLCipherGetVersion;
extern decltype(&SSL_CIPHER_get_bits) ZnSSLCipherGetBits;

// Crypto library again. OpenSSL 3 locks itself: the three lock functions do nothing
// (CRYPTO_num_locks gives 1, as OpenSSL's own macro does).
extern TZnSslNumLocksFunc ZnSslCryptoNumLocks;
extern TZnSslSetLockingCallbackFunc ZnSslSetLockingCallback;
extern TZnSslSetIdCallbackFunc ZnSslSetIdCallback;
extern decltype(&ERR_get_error) ZnSSLERR_get_err;
extern decltype(&ERR_peek_error) ZnSSLERR_peek_err;
extern decltype(&ERR_clear_error) ZnSSLERR_clear_error;
extern decltype(&ERR_error_string) ZnSSLERR_error_string;
extern decltype(&ERR_error_string_n) ZnSSLERR_error_string_n;
extern decltype(&ERR_lib_error_string) ZnSSLERR_lib_error_string;
/// Gives nullptr in OpenSSL 3: texts come from ERR_error_string_n.
extern TZnSslFuncErrorStringFunc ZnSSLERR_func_error_string;
extern decltype(&ERR_reason_error_string) ZnSSLERR_reason_error_string;
extern TZnSslLoadStringsFunc ZnSSLERR_load_ERR_strings;
extern TZnSslLoadStringsFunc ZnSSLERR_load_crypto_strings;
/// Nothing to free since OpenSSL 1.1: does nothing.
extern TZnSslVoidFunc ZnSSLERR_free_strings;

// What the TLS socket and the TLS I/O handlers need beyond these (all required).
extern decltype(&OPENSSL_init_ssl) ZnOpenSSLInitSsl;
extern decltype(&BIO_get_new_index) ZnBIOGetNewIndex;
extern decltype(&BIO_meth_new) ZnBIOMethNew;
extern decltype(&BIO_meth_free) ZnBIOMethFree;
extern decltype(&BIO_meth_set_write) ZnBIOMethSetWrite;
extern decltype(&BIO_meth_set_read) ZnBIOMethSetRead;
extern decltype(&BIO_meth_set_ctrl) ZnBIOMethSetCtrl;
extern decltype(&BIO_meth_set_create) ZnBIOMethSetCreate;
extern decltype(&BIO_meth_set_destroy) ZnBIOMethSetDestroy;
extern decltype(&BIO_new) ZnBIONew;
extern decltype(&BIO_free) ZnBIOFree;
extern decltype(&BIO_set_data) ZnBIOSetData;
extern decltype(&BIO_get_data) ZnBIOGetData;
extern decltype(&BIO_set_init) ZnBIOSetInit;
extern decltype(&BIO_set_flags) ZnBIOSetFlags;
extern decltype(&BIO_clear_flags) ZnBIOClearFlags;
extern decltype(&SSL_set_bio) ZnSslSetBio;
/// SNI (SSL_CTRL_SET_TLSEXT_HOSTNAME) and the other SSL_set_* macros.
extern decltype(&SSL_ctrl) ZnSslCtrl;
/// Protocol bounds (SSL_CTRL_SET_MIN_PROTO_VERSION) and the other SSL_CTX_set_* macros.
extern decltype(&SSL_CTX_ctrl) ZnSslCtxCtrl;
extern decltype(&SSL_set1_host) ZnSslSet1Host;
extern decltype(&SSL_get0_param) ZnSslGet0Param;
extern decltype(&X509_VERIFY_PARAM_set1_ip_asc) ZnX509VerifyParamSet1IpAsc;
extern decltype(&SSL_set_verify) ZnSslSetVerify;
extern decltype(&SSL_get_verify_result) ZnSslGetVerifyResult;
extern decltype(&X509_verify_cert_error_string) ZnX509VerifyCertErrorString;
extern decltype(&SSL_pending) ZnSslPending;
extern decltype(&SSL_get1_session) ZnSslGet1Session;
extern decltype(&SSL_set_session) ZnSslSetSession;
extern decltype(&SSL_SESSION_free) ZnSslSessionFree;
extern decltype(&SSL_session_reused) ZnSslSessionReused;
extern decltype(&SSL_get0_peer_certificate) ZnSslGet0PeerCertificate;
extern decltype(&ASN1_TIME_to_tm) ZnASN1TimeToTm;
extern decltype(&SSL_get_ex_data_X509_STORE_CTX_idx) ZnSslGetExDataX509StoreCtxIdx;
extern decltype(&X509_STORE_CTX_get_ex_data) ZnX509StoreCtxGetExData;
/// Optional, as ZnSslX509NameHash.
extern decltype(&X509_NAME_hash_ex) ZnX509NameHashEx;
extern decltype(&X509_free) ZnX509Free;

}  // namespace Zarn
