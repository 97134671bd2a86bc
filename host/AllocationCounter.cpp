#include "host/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace r7qx::host {

namespace {
thread_local bool counting = false;
thread_local int64_t counted = 0;


void* allocate (std::size_t size)
{
	if (counting)
		++counted;
	if (void* p = std::malloc (size ? size : 1))
		return p;
	throw std::bad_alloc ();
}
} // namespace

AllocationCounter::Scope::Scope () : start (counted), wasCounting (counting)
{
	counting = true;
}

AllocationCounter::Scope::~Scope ()
{
	counting = wasCounting;
}

int64_t AllocationCounter::Scope::count () const
{
	return counted - start;
}

int64_t AllocationCounter::countedOnThisThread ()
{
	return counted;
}

} // namespace r7qx::host

void* operator new (std::size_t size)
{
	return r7qx::host::allocate (size);
}
void* operator new[] (std::size_t size)
{
	return r7qx::host::allocate (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
	try
	{
		return r7qx::host::allocate (size);
	}
	catch (...)
	{
		return nullptr;
	}
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
	return ::operator new (size, std::nothrow);
}
void operator delete (void* p) noexcept
{
	std::free (p);
}
void operator delete[] (void* p) noexcept
{
	std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
	std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
	std::free (p);
}
