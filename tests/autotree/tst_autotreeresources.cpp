// The auto tree views' resources: the delete question and the copy cursor's
// image, without a view made.
#include "autotree/autotree.h"
#include "autotree/autotreeresources.h"
#include "platform/core/exceptions.h"
#include "platform/core/resources.h"

#include <QBitmap>
#include <QCursor>
#include <QGuiApplication>
#include <QtTest>

using namespace qmv;

class TestAutoTreeResources : public QObject
{
    Q_OBJECT

private slots:
    // Runs first: nothing has registered the unit's strings yet.
    void deleteQuestionComesWithTheUnitsStrings()
    {
        QVERIFY(!HasStringResource(autotree::SDeleteItemQuestion));
        autotree::RegisterStrings();
        QCOMPARE(LoadStr(37201), QStringLiteral("Do you want to delete the item"));
    }

    void copyCursorShape()
    {
        const autotree::TCursorResource r = autotree::LoadCursorResource(QStringLiteral("AUTOTREEDRAGCOPY"));
        QCOMPARE(r.Bitmap.size(), QSize(32, 32));
        QCOMPARE(r.Mask.size(), QSize(32, 32));
        QCOMPARE(r.HotSpot, QPoint(0, 0));
        // The hot spot is the arrow's tip: an opaque black pixel.
        QCOMPARE(r.Mask.pixelIndex(0, 0), 1);
        QCOMPARE(r.Bitmap.pixelIndex(0, 0), 1);
        // A black pixel outside the mask would be drawn inverted on some
        // platforms: the bitmap must lie inside the mask.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if (r.Bitmap.pixelIndex(x, y))
                    QVERIFY2(r.Mask.pixelIndex(x, y), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        // The copy mark sits in the lower right quarter, away from the arrow:
        // some opaque pixels there.
        int opaque = 0;
        for (int y = 16; y < 32; ++y)
            for (int x = 12; x < 32; ++x)
                opaque += r.Mask.pixelIndex(x, y);
        QVERIFY(opaque > 40);

        const QCursor c = autotree::CursorFromResource(r);
        QCOMPARE(c.hotSpot(), QPoint(0, 0));
        QCOMPARE(c.bitmap().size(), QSize(32, 32));
    }

    void unknownCursorRaises()
    {
        QVERIFY_THROWS_EXCEPTION(EResNotFound, autotree::LoadCursorResource(QStringLiteral("NOSUCHCURSOR")));
    }
};

QTEST_MAIN(TestAutoTreeResources)
#include "tst_autotreeresources.moc"
