// Every row of an image, as the front's tests compare images.
#ifndef VELL_TESTS_SESSION_WHOLEROWS_H
#define VELL_TESTS_SESSION_WHOLEROWS_H

#include "Vell/DataBuffer.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/ImageRep.h"
#include "Vell/RowProviderInterface.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace VellTest {

// The image's rows, as its own row provider gives them; fails the test when the provider's rows are
// not of the image's size.
inline std::vector<unsigned char> wholeRows(const Vell::Image& image)
{
    const Vell::ImageRep& body = *Vell::Internal::getRep(&image);
    std::unique_ptr<Vell::RowProviderInterface> rows(body.read(body.size(), Vell::Offset(0, 0)));
    EXPECT_EQ(rows->size(), body.size()) << "rows of another size than the image's";
    const int bytes = rows->bytesPerRow();
    std::vector<unsigned char> all;
    Vell::DataBuffer row(bytes);
    for (int y = 0; y < body.size().height; ++y) {
        rows->getNextRow(row);
        all.insert(all.end(), row.dataPtr(), row.dataPtr() + bytes);
    }
    return all;
}

} // namespace VellTest

#endif
