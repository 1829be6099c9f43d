// The tables and the version handshake.
#include "renderer_harness.h"

#include <string.h>

namespace {

class RendererInterface : public RendererTest {};

TEST_F(RendererInterface, RefusesAnotherVersionThroughTheCopiedImports) {
    EXPECT_EQ(R_GetRendererAPI(7, &imports_), nullptr);
    ASSERT_EQ(rt_prints.size(), 1u);
    EXPECT_EQ(rt_prints[0].level, PRINT_ALL);
    EXPECT_EQ(rt_prints[0].text, "Mismatched REF_API_VERSION: expected 8, got 7\n");
}

TEST_F(RendererInterface, FillsEverySlotAndCallsNothingBeforeRegistration) {
    render_exports_t *re = R_GetRendererAPI(REF_API_VERSION, &imports_);
    ASSERT_NE(re, nullptr);
    void *const *slot = (void *const *)re;
    for (size_t i = 0; i < sizeof(render_exports_t) / sizeof(void *); i++) EXPECT_NE(slot[i], nullptr) << "slot " << i;
    EXPECT_EQ((void *)re->Shutdown, (void *)RE_Shutdown);
    EXPECT_EQ((void *)re->AddDynamicLight, (void *)RE_AddDynamicLight);
    EXPECT_EQ((void *)re->AddAdditiveDynamicLight, (void *)RE_AddAdditiveDynamicLight);
    EXPECT_EQ((void *)re->InPVS, (void *)RE_InPVS);
    // The caller's table may be a temporary: the renderer keeps its own copy.
    render_imports_t copy = imports_;
    R_GetRendererAPI(REF_API_VERSION, &copy);
    memset(&copy, 0, sizeof(copy));
    EXPECT_EQ((void *)ri.Printf, (void *)imports_.Printf);
    // Frame, scene and 2-D calls return at once until registration starts.
    re->BeginFrame(0);
    re->SetDrawColor(nullptr);
    re->DrawStretchPic(0, 0, 1, 1, 0, 0, 1, 1, 0);
    re->FinishFrame(nullptr, nullptr);
    re->ResetScene();
    EXPECT_TRUE(rt_prints.empty());
}

}   // namespace
