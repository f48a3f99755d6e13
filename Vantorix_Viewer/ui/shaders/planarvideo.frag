#version 440
// Limited-range BT.601 YCbCr from three single-channel planes to RGB.
layout(location = 0) in vec2 texCoord;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
};
layout(binding = 1) uniform sampler2D planeY;
layout(binding = 2) uniform sampler2D planeU;
layout(binding = 3) uniform sampler2D planeV;
void main() {
    float y = 1.1643836 * (texture(planeY, texCoord).r - 0.0627451);
    float u = texture(planeU, texCoord).r - 0.5019608;
    float v = texture(planeV, texCoord).r - 0.5019608;
    vec3 rgb = vec3(y + 1.5960268 * v, y - 0.3917623 * u - 0.8129676 * v, y + 2.0172321 * u);
    fragColor = vec4(clamp(rgb, 0.0, 1.0), 1.0) * qt_Opacity;
}
