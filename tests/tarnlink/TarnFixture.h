// A small store written out byte by byte, with its own little-endian helpers
// so that it shares nothing with the store code it checks.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tarnfixture {

inline void SetU32(std::string& S, size_t At, uint32_t V) {
  for (int I = 0; I < 4; ++I) S[At + size_t(I)] = char((V >> (8 * I)) & 0xFF);
}
inline void SetU16(std::string& S, size_t At, uint16_t V) {
  S[At] = char(V & 0xFF);
  S[At + 1] = char(V >> 8);
}
inline uint32_t GetU32At(const std::string& S, size_t At) {
  uint32_t V = 0;
  for (int I = 3; I >= 0; --I) V = V << 8 | uint8_t(S[At + size_t(I)]);
  return V;
}

// Report block fields in stored order, with the filler pattern the writer uses
// for the fields nothing reads (flags set, integers equal to Filler).
struct TBlock {
  std::string Bytes;
  void I32(int32_t V) {
    for (int I = 0; I < 4; ++I) Bytes += char((uint32_t(V) >> (8 * I)) & 0xFF);
  }
  void U8(uint8_t V) { Bytes += char(V); }
  void F64(double V) {
    char B[8];
    std::memcpy(B, &V, 8);
    Bytes.append(B, 8);
  }
  void Str(const std::string& Raw) {
    I32(int32_t(Raw.size()));
    Bytes += Raw;
  }
};

inline std::string ReportBlock(bool V71999, int32_t ElementID, const std::string& RawCode, double Value, bool Bill,
                               int32_t Host, bool IsHost, int32_t Filler, const std::string& RawText) {
  TBlock B;
  B.I32(ElementID);
  B.Str(RawCode);
  B.F64(Value);
  for (int I = 0; I < 4; ++I) B.I32(Filler);
  B.U8(1);
  B.U8(Bill ? 1 : 0);
  for (int I = 0; I < 6; ++I) B.I32(Filler);
  B.U8(1);
  B.Str(RawText);
  B.Str(RawText);
  B.Str(RawText);
  B.U8(1);
  B.I32(Filler);
  B.I32(Host);
  B.U8(IsHost ? 1 : 0);
  for (int I = 0; I < (V71999 ? 5 : 3); ++I) B.I32(Filler);
  if (V71999) B.Str(RawText);
  return B.Bytes;
}

// Three report entries of one split file of version 71999:
//   r0 key (5, 1):  element 501, code "体积" (code page 936), in-page record
//   r1 key (-3, 7): element -3, code "MJ", a record chained over two pages
//   r2 key (5, -2): element 502, empty code, in-page record after r0
// Pages, by slot of directory 0, entry 0 (second-level page at 8340):
//   0 records r0, r2 | 1, 2 the chain of r1 | 3, 4 two linked leaves | 5 root
constexpr uint32_t Base = 20 + 128 + 8192;  // 8340
constexpr uint32_t PageAt(int Slot) { return Base + 4096 * uint32_t(Slot + 1); }
constexpr uint32_t Id(int Slot) { return 0x800000u | uint32_t(Slot); }
constexpr uint32_t UsedEnd = PageAt(6);  // 37012
constexpr uint32_t DirAt = 20 + 128;
constexpr uint32_t GlobalSlot10 = 20 + 80;

inline const std::string& LongText() {
  static const std::string T = [] {
    std::string S;
    for (int I = 0; I < 1400; ++I) S += char('0' + I % 10);
    return S;
  }();
  return T;
}
inline std::string R0() { return ReportBlock(true, 501, "\xCC\xE5\xBB\xFD", 12.5, true, 900, false, 7, ""); }
inline std::string R1() { return ReportBlock(true, -3, "MJ", -0.25, false, 0, true, -1, LongText()); }
inline std::string R2() { return ReportBlock(true, 502, "", 1e10, true, 901, true, 0, "n"); }

inline std::string Store71999() {
  std::string S(UsedEnd, '\0');
  std::memcpy(S.data(), "QMX00001", 8);
  SetU32(S, 8, 128);
  SetU32(S, 12, UsedEnd);
  SetU32(S, 16, 1048576);
  SetU32(S, GlobalSlot10 + 4, Id(5));
  for (uint32_t Dir : {DirAt, DirAt + 4096u})
    for (int I = 0; I < 409; ++I) SetU16(S, Dir + 4 + 2 * size_t(I), uint16_t(I));
  SetU32(S, DirAt + 824 + 4, Base);
  for (int K = 0; K < 6; ++K) SetU32(S, Base + 1376 + 4 * size_t(K), PageAt(K));
  // Records page.
  std::string A = R0(), C = R2();
  SetU16(S, PageAt(0) + 16, uint16_t(A.size()));
  S.replace(PageAt(0) + 18, A.size(), A);
  SetU16(S, PageAt(0) + 18 + A.size(), uint16_t(C.size()));
  S.replace(PageAt(0) + 20 + A.size(), C.size(), C);
  // Chain of r1.
  std::string B = R1();
  SetU32(S, PageAt(1) + 12, Id(2));
  S.replace(PageAt(1) + 16, 4080, B.substr(0, 4080));
  S.replace(PageAt(2) + 16, B.size() - 4080, B.substr(4080));
  // Leaves: keys at 24, values at 2056.
  auto Key = [&](uint32_t Page, int I, int32_t Id1, int32_t Code) {
    SetU32(S, Page + 24 + 8 * size_t(I), uint32_t(Id1));
    SetU32(S, Page + 28 + 8 * size_t(I), uint32_t(Code));
  };
  auto Val = [&](uint32_t Page, int I, uint32_t P, uint32_t O) {
    SetU32(S, Page + 2056 + 8 * size_t(I), P);
    SetU32(S, Page + 2060 + 8 * size_t(I), O);
  };
  SetU32(S, PageAt(3) + 12, Id(4));
  SetU32(S, PageAt(3) + 16, 2);
  SetU32(S, PageAt(3) + 20, 1);
  Key(PageAt(3), 0, -3, 7);
  Val(PageAt(3), 0, Id(1), 16);
  Key(PageAt(3), 1, 5, -2);
  Val(PageAt(3), 1, Id(0), uint32_t(20 + A.size()));
  SetU32(S, PageAt(4) + 16, 1);
  SetU32(S, PageAt(4) + 20, 1);
  Key(PageAt(4), 0, 5, 1);
  Val(PageAt(4), 0, Id(0), 18);
  // Root: each key the largest of its child.
  SetU32(S, PageAt(5) + 16, 2);
  Key(PageAt(5), 0, 5, -2);
  Val(PageAt(5), 0, Id(3), 0);
  Key(PageAt(5), 1, 5, 1);
  Val(PageAt(5), 1, Id(4), 0);
  return S;
}

}  // namespace tarnfixture
