// A parent that offers a video target, as a floor plan's overlay offers its
// video map, and the target that records what the video surfs below it
// name.
#pragma once

#include <cstdint>
#include <vector>

#include "tq_cfgdata/planlayout.h"
#include "tq_surf/surf.h"

namespace media_test {

class TargetDelegate : public CRenderDelegate {
public:
    void SetSource(uint32_t id) override
    {
        current = id;
        sources.push_back(id);
    }
    uint32_t GetSourceId() const override { return current; }
    uint32_t current = 0;
    std::vector<uint32_t> sources; // every call
};

class OfferingParent : public CSurf {
public:
    OfferingParent(CSurf* parent, TargetDelegate* target)
        : CSurf(parent, 0x99, CTQRect(0, 0, 320, 240), CTQRect(0, 0, 320, 240), 1), m_target(target)
    {}
    CRenderDelegate* QueryAncestor(CSurf*) override { return m_target; }

private:
    TargetDelegate* m_target;
};

} // namespace media_test
