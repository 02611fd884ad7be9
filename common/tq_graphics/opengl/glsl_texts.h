// The GLSL texts of the program set, one constant per shader.
//
// Every text is GLSL 1.10 as a desktop OpenGL 2.0 context takes it: no
// version line, no precision qualifiers, float literals written as floats
// (1.10 has no implicit int-to-float conversion).
#pragma once

#include <string>

namespace glsl {

// Shared vertex shaders.
extern const char kTextureVS[];  // Position, TexCoordIn -> TexCoordOut
extern const char kSubImageVS[]; // aPosition, aTexCoordIn scaled by uOutSize, uTexSize
extern const char kTexture3VS[]; // TexCoordIn as vec3 (texture coordinate and alpha)

// CShaderTexture
extern const char kTextureAlphaFS[];
extern const char kTextureOpaqueFS[];
extern const char kTextureBlendColorFS[];
extern const char kTexturePanelMaskVS[];
extern const char kTexturePanelMaskFS[];
extern const char kTextureVertexAlphaFS[];
extern const char kTextureTintFS[];
extern const char kTextureRoundedVS[];
extern const char kTextureRoundedFS[];
extern const char kTextureSubImageFS[];
// CShaderText, CShaderTextAlphaMap
extern const char kTextFS[];
extern const char kTextAtlasVS[];
extern const char kTextAlphaMapFS[];
// CShaderTextureColors, CShaderTextureColorSwap, CShaderColorSat, CShaderAddMode
extern const char kTextureColorsVS[];
extern const char kTextureColorsFS[];
extern const char kTextureTwoColorFS[];
extern const char kColorSwapFS[];
extern const char kColorSatFS[];
extern const char kAddModeFS[];
// CShaderSoftFrame
extern const char kSoftFrameFS[];
// CShaderPanel, CShaderPanelFade
extern const char kPanelVS[];
extern const char kPanelRotatedVS[];
extern const char kPanelFS[];
extern const char kPanelFadeVS[];
extern const char kPanelFadeRotatedVS[];
extern const char kPanelFadeFS[];
// CShaderYUV422
extern const char kYUVThreePlaneFS[];
extern const char kYUVThreePlaneOpaqueFS[];
extern const char kYUVTwoPlaneFS[];
extern const char kYUVTwoPlaneOpaqueFS[];
extern const char kYUVTwoPlaneObscuredFS[];
// What each of the five texts above starts with: the conversion as the
// uniforms YUVMatrix (column-major) and YUVOffset.
extern const char kYUVUniformConversion[];
// One of the five texts with the conversion written in as constants in
// place of those uniforms, each float as the text that reads back as the
// same float; empty for a text that does not start with them. A software
// driver reloads a uniform for every block of pixels and cannot drop the
// matrix's zeros; constants cost it less per pixel.
std::string YUVFragmentWithConstants(const char* fragment, const float matrix[9], const float offset[3]);

// CShaderRoundRect
extern const char kMaskedRectVS[];
extern const char kMaskedRectFS[];
extern const char kOutlineVS[];
extern const char kOutlineInnerFS[];
extern const char kOutlineFS[];
extern const char kHardRadiusFS[];
extern const char kPlainColorFS[];
extern const char kSolidRoundRectVS[];
extern const char kSolidRoundRectFS[];
extern const char kRoundImageVS[];
extern const char kRoundImageFS[];
extern const char kArcVS[];
extern const char kArcAFS[];
extern const char kArcBFS[];
// CShaderDisc
extern const char kSoftRingVS[];
extern const char kSoftRingFS[];
extern const char kHardDiscVS[];
extern const char kHardDiscFS[];
// CShaderColor, CShaderRGBA
extern const char kColorVS[];
extern const char kColorAlphaFS[];
extern const char kColorFS[];
extern const char kRGBAFS[];
// CShaderFill
extern const char kFillVS[];
extern const char kFillFS[];
extern const char kFillWeightedVS[];
extern const char kFillWeightedFS[];
extern const char kFillQuadVS[];
extern const char kFillBoxVS[];
extern const char kUniformColorFS[];
extern const char kFillRectsVS[];
extern const char kFillRectsFS[];
// CShaderLight
extern const char kLightVS[];
extern const char kLightFS[];
// CShaderLED
extern const char kLEDVS[];
extern const char kLEDFS[];
extern const char kLEDBarsVS[];
extern const char kLEDBarsFS[];
// CShaderEffects: the fixed vertex shader; fragments come from the controller.
extern const char kEffectVS[];

// Every vertex and fragment pair the set builds, for checking the texts
// outside a GL context.
struct Pair {
    const char* name;
    const char* vertex;
    const char* fragment;
};
extern const Pair kPairs[];
extern const int kPairCount;

} // namespace glsl
