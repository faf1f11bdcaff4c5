#include "gpu/renderer/RenderResource.h"

#include <algorithm>

#include "gpu/renderer/Renderer.h"

namespace Orvel {
namespace {

// Resources whose release had to wait for a frame to end. Never destroyed itself: releases may
// still arrive while the process unloads.
class ResourcePool {
public:
    static ResourcePool& Instance() {
        static ResourcePool* pool = new ResourcePool;
        return *pool;
    }

    void Park(RenderResource* resource) {
        std::lock_guard guard(lock);
        if (std::find(parked.begin(), parked.end(), resource) == parked.end()) parked.push_back(resource);
    }

    void Collect(RenderResource* resource) {
        {
            std::lock_guard guard(lock);
            auto it = std::find(parked.begin(), parked.end(), resource);
            if (it == parked.end() || resource->HasEntries()) return;
            parked.erase(it);
        }
        delete resource;
    }

private:
    std::mutex lock;
    std::vector<RenderResource*> parked;
};

}  // namespace

RenderResource::~RenderResource() = default;

ResourceEntry* RenderResource::FindEntry(Renderer* renderer, bool create) {
    std::lock_guard guard(lock);
    for (auto& entry : entries)
        if (entry->owner == renderer) return entry.get();
    if (!create) return nullptr;
    entries.push_back(std::make_unique<ResourceEntry>());
    entries.back()->owner = renderer;
    return entries.back().get();
}

ResourceEntry* RenderResource::AddEntry(Renderer* renderer) {
    std::lock_guard guard(lock);
    entries.push_back(std::make_unique<ResourceEntry>());
    entries.back()->owner = renderer;
    return entries.back().get();
}

bool RenderResource::HasEntries() {
    std::lock_guard guard(lock);
    return !entries.empty();
}

void RenderResource::RemoveEntry(Renderer* renderer) {
    std::unique_ptr<ResourceEntry> gone;
    std::lock_guard guard(lock);
    auto it = std::find_if(entries.begin(), entries.end(), [&](auto& e) { return e->owner == renderer; });
    if (it == entries.end()) return;
    gone = std::move(*it);
    entries.erase(it);
}

bool RenderResource::ReleaseAllEntries() {
    std::lock_guard guard(lock);
    size_t i = 0;
    while (i < entries.size()) {
        // A successful release removes the entry and may reorder the rest: start over.
        if (entries[i]->owner->ReleaseEntry(this)) i = 0;
        else ++i;
    }
    entries.shrink_to_fit();
    return entries.empty();
}

bool CreateResource(const ResourceDesc& desc, RenderResource** out) {
    if (out == nullptr || *out != nullptr) return false;
    if (desc.native == nullptr && desc.texture.width == 0) return false;
    auto* resource = new RenderResource(ResourceKind::Texture);
    resource->native = desc.native;
    resource->texture = desc.texture;
    *out = resource;
    return true;
}

bool ReleaseResource(RenderResource** resource) {
    if (resource == nullptr || *resource == nullptr) return false;
    RenderResource* r = *resource;
    *resource = nullptr;
    if (r->ReleaseAllEntries()) delete r;
    else ResourcePool::Instance().Park(r);
    return true;
}

void CollectParkedResource(RenderResource* resource) { ResourcePool::Instance().Collect(resource); }

}  // namespace Orvel
