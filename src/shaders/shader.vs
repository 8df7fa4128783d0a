#version 330 core
layout (location = 0) in vec3 aPos;
layout (location = 1) in vec3 aColor;

// Horizontal stretch about the centre; 1.0 keeps the triangle as given.
uniform float hOffset;

out vec3 ourColor;

void main()
{
    gl_Position = vec4(aPos.x * hOffset, aPos.y, aPos.z, 1.0);
    ourColor = aColor;
}
