// The program tavrin_link_alone links a library into: it does nothing; that
// it links at all is the check.
int main()
{
    return 0;
}
