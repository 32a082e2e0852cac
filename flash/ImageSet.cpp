#include "flash/ImageSet.h"

#include <algorithm>
#include <numeric>

namespace vetra {

std::vector<std::size_t> ByAddress(const ImageSet& images)
{
    std::vector<std::size_t> order(images.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return images[a].address < images[b].address; });
    return order;
}

std::optional<ImageSetProblem> CheckImageSet(const ImageSet& images, std::uint64_t capacity)
{
    using Kind = ImageSetProblem::Kind;
    if (images.empty())
        return ImageSetProblem{Kind::Empty, 0, 0};
    const std::vector<std::size_t> order = ByAddress(images);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const FlashImage& image = images[order[k]];
        if (image.bytes.empty())
            return ImageSetProblem{Kind::Empty, order[k], 0};
        if (k > 0 && images[order[k - 1]].end() > image.address)
            return ImageSetProblem{Kind::Overlap, order[k - 1], order[k]};
        if (image.end() > capacity)
            return ImageSetProblem{Kind::PastTheEnd, order[k], 0};
    }
    return std::nullopt;
}

std::vector<FlashRange> ImageUnits(const ImageSet& images, std::uint32_t unitSize)
{
    std::vector<FlashRange> units;
    for (const std::size_t index : ByAddress(images)) {
        const FlashImage& image = images[index];
        if (image.bytes.empty())
            continue;
        const std::uint64_t first = image.address / unitSize * std::uint64_t(unitSize);
        const std::uint64_t end = (image.end() + unitSize - 1) / unitSize * unitSize;
        const FlashRange range{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)};
        if (!units.empty() && units.back().end >= range.first)
            units.back().end = std::max(units.back().end, range.end);
        else
            units.push_back(range);
    }
    return units;
}

std::uint64_t ImageSetBytes(const ImageSet& images)
{
    std::uint64_t total = 0;
    for (const FlashImage& image : images)
        total += image.bytes.size();
    return total;
}

const FlashImage* ImageAtZero(const ImageSet& images)
{
    for (const FlashImage& image : images) {
        if (image.address == 0 && !image.bytes.empty())
            return &image;
    }
    return nullptr;
}

} // namespace vetra
