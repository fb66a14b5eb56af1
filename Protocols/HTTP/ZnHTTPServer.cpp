#include <Zarn/Protocols/HTTP/ZnHTTPServer.h>
