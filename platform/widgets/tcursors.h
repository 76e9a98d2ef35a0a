#pragma once
// Cursor numbers: the built-in cursors have fixed negative numbers; a program
// (or a package start-up) registers further cursors under numbers of its own.
// The screen object's cursor table is a view of this registry.
#include <QCursor>

namespace qmv {

using TCursor = int;

constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeNESW = -6;
constexpr TCursor crSizeNS = -7;
constexpr TCursor crSizeNWSE = -8;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crUpArrow = -10;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;
constexpr TCursor crHSplit = -14;
constexpr TCursor crVSplit = -15;
constexpr TCursor crMultiDrag = -16;
constexpr TCursor crSQLWait = -17;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHelp = -20;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crSizeAll = -22;

// The cursor of a number; crDefault and unknown numbers give the arrow.
QCursor CursorToQCursor(TCursor Cursor);
// Registers (or replaces) the cursor of a number. Registered cursors stay for
// the life of the process.
void RegisterCursor(TCursor Cursor, const QCursor &Shape);
bool IsCursorRegistered(TCursor Cursor);

} // namespace qmv
