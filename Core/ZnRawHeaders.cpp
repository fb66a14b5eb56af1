/*
 * Moves the records held inside a header, such as addresses and the ICMP unions, between the byte
 * array and their own images. ReadStruct and WriteStruct copy the whole header image first and
 * then call these overrides, so a held record's bytes exist twice: in the header's image and in
 * the record itself. On writing, the held record goes last and its value wins.
 */
#include <Zarn/Core/ZnRawHeaders.h>

namespace Zarn {

namespace {
// Reads (writes) a held record at AOffset from the record's start.
void ReadAt(TZnStruct& APart, const TZnBytes& ABytes, int32_t AIndex, int32_t AOffset) {
  // A local index, because ReadStruct advances the one it is given; the caller moves past the
  // header itself.
  int32_t LIndex = AIndex + AOffset;
  APart.ReadStruct(ABytes, LIndex);
}
void WriteAt(TZnStruct& APart, TZnBytes& VBytes, int32_t AIndex, int32_t AOffset) {
  int32_t LIndex = AIndex + AOffset;
  APart.WriteStruct(VBytes, LIndex);
}
}  // namespace

// The parts end at 4 + 4 = 8 and 8 + 12 = 20, the full image, so even a short message needs 20
// bytes to be read.
void TZnICMPHdr::ReadParts(const TZnBytes& ABytes, int32_t AIndex) {
  ReadAt(Ficmp_hun, ABytes, AIndex, 4);
  ReadAt(Ficmp_dun, ABytes, AIndex, 8);
}

void TZnICMPHdr::WriteParts(TZnBytes& VBytes, int32_t AIndex) {
  WriteAt(Ficmp_hun, VBytes, AIndex, 4);
  WriteAt(Ficmp_dun, VBytes, AIndex, 8);
}

void TZnicmp6_hdr::ReadParts(const TZnBytes& ABytes, int32_t AIndex) { ReadAt(Fdata, ABytes, AIndex, 4); }

void TZnicmp6_hdr::WriteParts(TZnBytes& VBytes, int32_t AIndex) { WriteAt(Fdata, VBytes, AIndex, 4); }

void TZnIPHdr::ReadParts(const TZnBytes& ABytes, int32_t AIndex) {
  ReadAt(Fip_src, ABytes, AIndex, 12);
  ReadAt(Fip_dst, ABytes, AIndex, 16);
}

void TZnIPHdr::WriteParts(TZnBytes& VBytes, int32_t AIndex) {
  WriteAt(Fip_src, VBytes, AIndex, 12);
  WriteAt(Fip_dst, VBytes, AIndex, 16);
}

void TZnIPHdr::CopyFrom(const TZnIPHdr& ASource) {
  // The image alone is not enough: WriteParts would put this record's old addresses over the
  // copied ones.
  FImage = ASource.FImage;
  Fip_src.CopyFrom(ASource.Fip_src);
  Fip_dst.CopyFrom(ASource.Fip_dst);
}

void TZnIGMPHdr::ReadParts(const TZnBytes& ABytes, int32_t AIndex) { ReadAt(Figmp_group, ABytes, AIndex, 4); }

void TZnIGMPHdr::WriteParts(TZnBytes& VBytes, int32_t AIndex) { WriteAt(Figmp_group, VBytes, AIndex, 4); }

void TZnEtherAddr::SetData(const TZnBytes& AValue) {
  ZN_ASSERT(!AValue.empty(), RSRawZeroLength);
  ZN_ASSERT(AValue.size() <= 6, RSRawOutOfRange);
  // Clears what a longer earlier address left behind: after 1, 2, 3 the image is 1, 2, 3, 0, 0, 0
  // with length 3, and all six bytes are still written.
  FImage.fill(0);
  std::memcpy(FImage.data(), AValue.data(), AValue.size());
  FLength = static_cast<int32_t>(AValue.size());
}

void TZnEthernetHdr::ReadParts(const TZnBytes& ABytes, int32_t AIndex) {
  ReadAt(Fether_dhost, ABytes, AIndex, 0);
  ReadAt(Fether_shost, ABytes, AIndex, 6);
}

void TZnEthernetHdr::WriteParts(TZnBytes& VBytes, int32_t AIndex) {
  WriteAt(Fether_dhost, VBytes, AIndex, 0);
  WriteAt(Fether_shost, VBytes, AIndex, 6);
}

void TZnEthernetHdr::CopyFrom(const TZnEthernetHdr& ASource) {
  FImage = ASource.FImage;
  Fether_dhost.CopyFrom(ASource.Fether_dhost);
  Fether_shost.CopyFrom(ASource.Fether_shost);
}

// Offsets are fixed for 6-byte hardware and 4-byte protocol addresses (8 + 6 = 14, 14 + 4 = 18, 18
// + 6 = 24), whatever arp_hln and arp_pln hold.
void TZnARPHdr::ReadParts(const TZnBytes& ABytes, int32_t AIndex) {
  ReadAt(Farp_sha, ABytes, AIndex, 8);
  ReadAt(Farp_spa, ABytes, AIndex, 14);
  ReadAt(Farp_tha, ABytes, AIndex, 18);
  ReadAt(Farp_tpa, ABytes, AIndex, 24);
}

void TZnARPHdr::WriteParts(TZnBytes& VBytes, int32_t AIndex) {
  WriteAt(Farp_sha, VBytes, AIndex, 8);
  WriteAt(Farp_spa, VBytes, AIndex, 14);
  WriteAt(Farp_tha, VBytes, AIndex, 18);
  WriteAt(Farp_tpa, VBytes, AIndex, 24);
}

}  // namespace Zarn
