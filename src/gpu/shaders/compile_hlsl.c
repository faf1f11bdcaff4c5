/* Compiles one HLSL program to DXBC with the platform's D3DCompile and writes the blob to a file.
 * Built for Windows and run under wine by generate.sh, since D3DCompile exists only there.
 *   compile_hlsl SOURCE ENTRY TARGET OUTPUT [NAME=VALUE ...]
 * The compiler DLL is loaded at run time: the toolchain's import library for it is not needed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef struct {
    const char* name;
    const char* definition;
} Define;

/* The blob interface's methods in their fixed order: the three of IUnknown, then the pointer and
 * the size. */
typedef struct Blob Blob;
typedef struct {
    HRESULT(WINAPI* QueryInterface)(Blob*, const GUID*, void**);
    ULONG(WINAPI* AddRef)(Blob*);
    ULONG(WINAPI* Release)(Blob*);
    void*(WINAPI* GetBufferPointer)(Blob*);
    SIZE_T(WINAPI* GetBufferSize)(Blob*);
} BlobMethods;
struct Blob {
    const BlobMethods* methods;
};

typedef HRESULT(WINAPI* CompileFunction)(const void* source, SIZE_T size, const char* sourceName, const Define* defines,
                                         void* include, const char* entry, const char* target, UINT flags1, UINT flags2,
                                         Blob** code, Blob** errors);

static char* ReadWholeFile(const char* path, long* size) {
    FILE* file = fopen(path, "rb");
    if (!file) return NULL;
    fseek(file, 0, SEEK_END);
    *size = ftell(file);
    fseek(file, 0, SEEK_SET);
    char* data = malloc((size_t)*size + 1);
    if (data && fread(data, 1, (size_t)*size, file) != (size_t)*size) {
        free(data);
        data = NULL;
    }
    fclose(file);
    return data;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: compile_hlsl SOURCE ENTRY TARGET OUTPUT [NAME=VALUE ...]\n");
        return 2;
    }
    long size = 0;
    char* source = ReadWholeFile(argv[1], &size);
    if (!source) {
        fprintf(stderr, "compile_hlsl: cannot read %s\n", argv[1]);
        return 1;
    }

    Define defines[32];
    int count = 0;
    for (int i = 5; i < argc && count < 31; ++i) {
        char* equals = strchr(argv[i], '=');
        if (!equals) continue;
        *equals = 0;
        defines[count].name = argv[i];
        defines[count].definition = equals + 1;
        ++count;
    }
    defines[count].name = NULL;
    defines[count].definition = NULL;

    HMODULE compiler = LoadLibraryA("d3dcompiler_47.dll");
    CompileFunction compile = compiler ? (CompileFunction)(void (*)(void))GetProcAddress(compiler, "D3DCompile") : NULL;
    if (!compile) {
        fprintf(stderr, "compile_hlsl: d3dcompiler_47.dll with D3DCompile not found\n");
        return 1;
    }

    Blob* code = NULL;
    Blob* errors = NULL;
    /* Level 3 optimisation (bit 15); nothing else. */
    HRESULT hr = compile(source, (SIZE_T)size, argv[1], defines, NULL, argv[2], argv[3], 1u << 15, 0, &code, &errors);
    if (errors) {
        fprintf(stderr, "%.*s", (int)errors->methods->GetBufferSize(errors),
                (const char*)errors->methods->GetBufferPointer(errors));
        errors->methods->Release(errors);
    }
    if (FAILED(hr) || !code) {
        fprintf(stderr, "compile_hlsl: %s failed (0x%08lx)\n", argv[1], (unsigned long)hr);
        return 1;
    }

    FILE* out = fopen(argv[4], "wb");
    size_t written =
        out ? fwrite(code->methods->GetBufferPointer(code), 1, code->methods->GetBufferSize(code), out) : 0;
    int ok = out && written == code->methods->GetBufferSize(code);
    if (out) ok = (fclose(out) == 0) && ok;
    code->methods->Release(code);
    if (!ok) {
        fprintf(stderr, "compile_hlsl: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
