// The shader scripts the benchmarks read: shaders of the kind maps carry, a few keywords and
// two or three stages each.
#pragma once

#include <string>

namespace bench {

inline std::string ShaderText(int n) {
    std::string name = "bench/shader" + std::to_string(n);
    std::string s = name + "\n{\n\tker_editorimage textures/x.tga\n\tsurfaceparm nomarks\n";
    if (n % 3 == 0) s += "\tdeformVertexes wave 100 sin 0 2 0 1\n";
    if (n % 5 == 0) s += "\tcull none\n";
    s += "\t{\n\t\tmap $lightmap\n\t\trgbGen identity\n\t}\n";
    s += "\t{\n\t\tmap $whiteimage\n\t\tblendfunc filter\n\t\trgbGen identity\n\t\ttcMod scroll 0.1 0.2\n\t}\n";
    if (n % 2)
        s += "\t{\n\t\tmap $whiteimage\n\t\tblendfunc add\n\t\trgbGen wave sin 0.5 0.5 0 1\n"
             "\t\ttcMod turb 0 0.1 0 0.5\n\t\ttcGen environment\n\t}\n";
    return s + "}\n\n";
}

}   // namespace bench
