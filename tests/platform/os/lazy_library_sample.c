/* A library that no test program links, so that the loader's tests find it
 * not yet loaded and each open of it really opens the file. */
int kestrel_lazy_sample(int a);

int kestrel_lazy_sample(int a)
{
    return a * 3 + 1;
}
