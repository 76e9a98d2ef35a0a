#pragma once
// TFont: a font description (face name, size in points or height in pixels,
// style, colour) that maps to a QFont. OnChange is raised after every change.
#include "platform/core/events.h"
#include "platform/core/tset.h"
#include "platform/widgets/tcolor.h"

#include <QFont>
#include <QString>

namespace qmv {

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;

class TFont : public TObject
{
public:
    TFont();
    TFont(const TFont &other);
    TFont &operator=(const TFont &other);

    void Assign(const TFont &Source); // raises OnChange once when anything differs
    QString Name() const { return FName; }
    void SetName(const QString &Value);
    // Size in points; Height in pixels at the screen's resolution, given
    // negative as the character height (the cell height without leading).
    int Size() const { return FSize; }
    void SetSize(int Value);
    int Height() const;
    void SetHeight(int Value);
    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles Value);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);

    QFont ToQFont() const;
    void FromQFont(const QFont &Font); // keeps Color
    bool operator==(const TFont &o) const;

    TNotifyEvent OnChange;

private:
    void Changed();
    QString FName;
    int FSize = 8; // points
    TFontStyles FStyle;
    TColor FColor = clWindowText;
};

} // namespace qmv
