// Window messages as numbers: the record a message travels in and the
// numbers the grids and the data-bound grid send, post and handle. Kept
// free of Qt so that code which only builds or routes command messages
// (menus, data components) can use it without linking widgets; the grid
// turns a sent message into a direct call and a posted one into a custom
// event carrying the same number.
#pragma once

#include <cstdint>

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

struct TMessage {
  uint32_t Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

// The platform's numbers that grid commands share with the clipboard and
// edit protocol.
constexpr uint32_t EM_SETSEL = 0x00B1;
constexpr uint32_t WM_CUT = 0x0300;
constexpr uint32_t WM_COPY = 0x0301;
constexpr uint32_t WM_PASTE = 0x0302;
constexpr uint32_t WM_CLEAR = 0x0303;
constexpr uint32_t WM_USER = 0x0400;

// Grid commands: command k is GM_PRIORROW + k, its query GM_CANPRIORROW + k.
constexpr uint32_t GM_BASE = WM_USER + 1000;  // 2024
constexpr uint32_t GM_PRIORROW = GM_BASE + 0;
constexpr uint32_t GM_NEXTROW = GM_BASE + 1;
constexpr uint32_t GM_FIRSTROW = GM_BASE + 2;
constexpr uint32_t GM_LASTROW = GM_BASE + 3;
constexpr uint32_t GM_EXPANDROW = GM_BASE + 14;
constexpr uint32_t GM_COLLAPSEROW = GM_BASE + 15;
constexpr uint32_t GM_EXPANDALL = GM_BASE + 16;
constexpr uint32_t GM_COLLAPSEALL = GM_BASE + 17;
constexpr uint32_t GM_LASTCOMMAND = GM_BASE + 20;  // 2044
constexpr uint32_t GM_GOTOCELL = GM_BASE + 21;     // 2045, not a routed command

constexpr uint32_t GM_QUERYBASE = GM_BASE + 50;  // 2074
constexpr uint32_t GM_CANPRIORROW = GM_QUERYBASE + 0;
constexpr uint32_t GM_CANNEXTROW = GM_QUERYBASE + 1;
constexpr uint32_t GM_CANFIRSTROW = GM_QUERYBASE + 2;
constexpr uint32_t GM_CANLASTROW = GM_QUERYBASE + 3;
constexpr uint32_t GM_CANEXPANDROW = GM_QUERYBASE + 14;
constexpr uint32_t GM_CANCOLLAPSEROW = GM_QUERYBASE + 15;
constexpr uint32_t GM_CANEXPANDALL = GM_QUERYBASE + 16;
constexpr uint32_t GM_CANCOLLAPSEALL = GM_QUERYBASE + 17;
constexpr uint32_t GM_LASTQUERY = GM_QUERYBASE + 20;  // 2094

constexpr uint32_t GM_THIRDBASE = GM_BASE + 100;  // 2124
constexpr uint32_t GM_ISGRID = GM_THIRDBASE + 4;   // 2128

// Messages above this number belong to the grids' users (the data-bound
// grid's deferred refresh, the data components' notifications) and are
// always offered to a grid's message event.
constexpr uint32_t GM_USERMESSAGES = 3023;
