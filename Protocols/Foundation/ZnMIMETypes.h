#pragma once
// The top-level media types, each with its "/".

namespace Zarn {

inline constexpr const char* MIMEMediaType[7] = {"application/", "audio/", "image/", "message/",
                                                 "multipart/",   "text/",  "video/"};

}  // namespace Zarn
