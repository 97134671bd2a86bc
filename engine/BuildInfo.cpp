// Identity of the engine library, shared by the plug-in, the host tools and the tests.
namespace r7qx {
const char* engineVersionString()
{
    return "1.3.1.8";
}
} // namespace r7qx
